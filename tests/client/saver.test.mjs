import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Saver } from '../../html/js/saver.js';
import { formatRemaining, Countdown, timeWarning } from '../../html/js/countdown.js';

// Timers driven by hand: time moves only when the test says so.
function fakeClock() {
  let now = 0;
  let seq = 0;
  const timers = new Map();
  return {
    timers: {
      setTimeout: (fn, ms) => { const id = ++seq; timers.set(id, { fn, at: now + ms }); return id; },
      clearTimeout: (id) => timers.delete(id),
    },
    get now() { return now; },
    async advance(ms) {
      const end = now + ms;
      for (;;) {
        const due = [...timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        timers.delete(due[0]);
        now = due[1].at;
        due[1].fn();
        await new Promise((r) => setImmediate(r));
      }
      now = end;
      await new Promise((r) => setImmediate(r));
    },
  };
}

test('changes close together make one save', async () => {
  const clock = fakeClock();
  let sends = 0;
  const saver = new Saver({ send: async () => { sends++; return true; }, timers: clock.timers, delay: 500 });
  saver.changed(); await clock.advance(200);
  saver.changed(); await clock.advance(200);
  saver.changed();
  assert.equal(sends, 0);
  await clock.advance(500);
  assert.equal(sends, 1);
});

test('a failing save is retried with growing pauses until the server takes it', async () => {
  const clock = fakeClock();
  const states = [];
  const attempts = [];
  let up = false;
  const saver = new Saver({
    send: async () => { attempts.push(clock.now); if (!up) throw new Error('down'); return true; },
    onState: (s) => states.push(s), timers: clock.timers, delay: 100, minBackoff: 1000, maxBackoff: 4000,
  });
  saver.changed();
  await clock.advance(100 + 1000 + 2000 + 4000 + 4000);
  assert.deepEqual(attempts, [100, 1100, 3100, 7100, 11100]);
  assert.ok(states.includes('offline'));
  assert.ok(!states.includes('back'));
  up = true;
  await clock.advance(4000);
  assert.equal(attempts.length, 6);
  assert.equal(states.filter((s) => s === 'back').length, 1);
  assert.equal(states[states.length - 1], 'saved');
});

test('a change made while a save is on its way is sent after it', async () => {
  const clock = fakeClock();
  let release;
  let sends = 0;
  const saver = new Saver({
    send: () => { sends++; return new Promise((r) => { release = r; }); }, timers: clock.timers, delay: 100,
  });
  saver.changed();
  await clock.advance(100);
  assert.equal(sends, 1);
  saver.changed();
  await clock.advance(1000);
  assert.equal(sends, 1, 'only one save at a time');
  release(true);
  await clock.advance(0); // lets the finished save arm the next one
  await clock.advance(100);
  assert.equal(sends, 2);
});

test('a stopped saver sends nothing more', async () => {
  const clock = fakeClock();
  let sends = 0;
  const saver = new Saver({ send: async () => { sends++; return true; }, timers: clock.timers, delay: 100 });
  saver.changed();
  saver.stop();
  await clock.advance(1000);
  assert.equal(sends, 0);
});

test('remaining time as shown', () => {
  const cases = [[0, '00:00'], [-5, '00:00'], [59.2, '01:00'], [61, '01:01'], [1200, '20:00'], [3600, '1:00:00'], [3725, '1:02:05']];
  for (const [s, want] of cases) assert.equal(formatRemaining(s), want, String(s));
});

test('countdown runs from the remaining seconds given and ends once', () => {
  let now = 1000000;
  const cd = new Countdown(90, () => {}, () => {}, () => now);
  assert.equal(cd.remaining(), 90);
  now += 30500;
  assert.equal(cd.remaining(), 59.5);
  now += 100000;
  assert.equal(cd.remaining(), 0);
});

test('flush sends a pending change at once, and nothing when all is sent', async () => {
  const clock = fakeClock();
  let sends = 0;
  const saver = new Saver({ send: async () => { sends++; return true; }, timers: clock.timers, delay: 700 });
  saver.changed();
  saver.flush();
  await clock.advance(0);
  assert.equal(sends, 1, 'sent without the pause');
  await clock.advance(1000);
  assert.equal(sends, 1, 'and only once');
  saver.flush();
  await clock.advance(1000);
  assert.equal(sends, 1, 'nothing new to send');
});

test('time warnings: at 5 minutes, then at 1 minute, never before', () => {
  const cases = [
    [1200, 0, ''], [301, 0, ''],
    [300, 1, 'Внимание: до конца теста 5 минут.'],
    [250, 1, 'Внимание: до конца теста 4 минуты.'],
    [179, 1, 'Внимание: до конца теста 3 минуты.'],
    [61, 1, 'Внимание: до конца теста 2 минуты.'],
    [60, 2, 'Внимание: до конца теста 1 минута. Когда время выйдет, ответы отправятся сами.'],
    [5, 2, 'Внимание: до конца теста 1 минута. Когда время выйдет, ответы отправятся сами.'],
  ];
  for (const [left, stage, text] of cases) assert.deepEqual(timeWarning(left), { stage, text }, String(left));
});

test('a save the server refuses shows its reason, not a lost connection, and is tried again', async () => {
  const clock = fakeClock();
  const states = [];
  const replies = [{ refused: 'Тестирование завершено, ответы не приняты' }, false, true];
  const saver = new Saver({
    send: async () => replies.shift(), onState: (s, text) => states.push(text ? `${s}: ${text}` : s),
    timers: clock.timers, delay: 100, minBackoff: 1000, maxBackoff: 4000,
  });
  saver.changed();
  await clock.advance(100);
  assert.deepEqual(states, ['saving', 'refused: Тестирование завершено, ответы не приняты']);
  await clock.advance(1000);
  assert.deepEqual(states.slice(2), ['saving', 'offline'], 'a network failure is still told as one');
  await clock.advance(2000);
  assert.deepEqual(states.slice(4), ['saving', 'back', 'saved']);

  // Taken after a refusal alone: the refusal's notice goes, no "connection back".
  const after = [];
  const again = [{ refused: 'Не удалось сохранить ответы на сервере, попробуйте еще раз' }, true];
  const second = new Saver({
    send: async () => again.shift(), onState: (s) => after.push(s), timers: clock.timers, delay: 100, minBackoff: 1000,
  });
  second.changed();
  await clock.advance(100 + 1000);
  assert.deepEqual(after, ['saving', 'refused', 'saving', 'accepted', 'saved']);
});
