// Remaining time comes from the server in seconds; the page counts down from
// the moment it got them, so a reload continues from the server's figure.
import { plural } from './dom.js';

export function formatRemaining(seconds) {
  const s = Math.max(0, Math.ceil(seconds));
  const hh = Math.floor(s / 3600);
  const mm = Math.floor((s % 3600) / 60);
  const ss = s % 60;
  const two = (n) => (n < 10 ? '0' : '') + n;
  return hh > 0 ? `${hh}:${two(mm)}:${two(ss)}` : `${two(mm)}:${two(ss)}`;
}

export class Countdown {
  constructor(seconds, onTick, onEnd, now) {
    this.now = now || (() => Date.now());
    this.deadline = this.now() + seconds * 1000;
    this.onTick = onTick;
    this.onEnd = onEnd;
    this.timer = null;
    this.ended = false;
  }

  remaining() {
    return Math.max(0, (this.deadline - this.now()) / 1000);
  }

  start() {
    const tick = () => {
      const left = this.remaining();
      this.onTick(left);
      if (left <= 0) {
        this.stop();
        if (!this.ended) { this.ended = true; this.onEnd(); }
        return;
      }
      // Wake just after the next whole second so the display never lags.
      const ms = ((this.deadline - this.now()) % 1000) + 20;
      this.timer = setTimeout(tick, Math.max(50, Math.min(1020, ms)));
    };
    tick();
  }

  stop() {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }
}

// Warnings before the end: at 5 and at 1 minute left.
export function timeWarning(secondsLeft) {
  if (secondsLeft <= 60) return { stage: 2, text: 'Внимание: до конца теста 1 минута. Когда время выйдет, ответы отправятся сами.' };
  if (secondsLeft <= 300) {
    const m = Math.max(2, Math.round(secondsLeft / 60));
    return { stage: 1, text: `Внимание: до конца теста ${m} ${plural(m, 'минута', 'минуты', 'минут')}.` };
  }
  return { stage: 0, text: '' };
}
