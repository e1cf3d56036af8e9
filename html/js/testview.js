// The test itself: one question at a time, a navigator with every question's
// number (and the pupil's marks for coming back), the countdown, saving as
// the pupil goes, and the final submission.
import { h, clear, plural } from './dom.js';
import { renderRich, richToPlain } from './richtext.js';
import { renderAnswer } from './question.js';
import { kindHint, isAnswered } from './answers.js';
import {
  loadLocal, saveLocal, dropLocal, parseServerSheet, mergeAnswers, buildSheet, snapshot, markSent, loadFlags, saveFlags,
} from './store.js';
import { Saver } from './saver.js';
import { Countdown, formatRemaining, timeWarning } from './countdown.js';
import { askConfirm } from './dialog.js';
import { NetworkError } from './api.js';

const NOTICE_OFFLINE = 'Нет связи с сервером. Ответы сохранены на этом компьютере и будут отправлены, как только связь появится.';
const NOTICE_BACK = 'Связь с сервером восстановлена, ответы отправлены.';
const NOTICE_FINISH_WAITS = 'Тест ещё не завершён: для этого нужна связь с сервером. Ответы сохранены на этом компьютере. '
  + 'Не закрывайте страницу — тест завершится сам, как только связь появится.';
const NOTICE_TIME_WAITS = 'Время вышло. Нет связи с сервером — ответы сохранены и будут отправлены, как только связь появится.';

export class TestView {
  // opts: { api, root, test, user: {id, fio, digest}, storage, onDone(path), onLeave() }
  constructor(opts) {
    Object.assign(this, opts);
    this.questions = this.test.FQuestions || [];
    this.info = this.test.FInfo || {};
    this.current = 0;
    this.finishing = false;
    this.timeUp = false;
    this.warned = 0;
    const server = parseServerSheet(this.info.userdata, this.questions);
    this.answers = mergeAnswers(loadLocal(this.storage, this.info), server, this.questions.length);
    saveLocal(this.storage, this.info, this.answers);
    this.flags = loadFlags(this.storage, this.info, this.questions.length);
    this.saver = new Saver({ send: () => this.saveToServer(), onState: (s) => this.showSaveState(s) });
    if (Object.values(this.answers).some((a) => !a.sent)) this.saver.changed();
    this.onOnline = () => { if (this.finishQueued) this.retryFinish(0); else this.saver.retryNow(); };
    window.addEventListener('online', this.onOnline);
  }

  async saveToServer() {
    const snap = snapshot(this.answers);
    const reply = await this.api.sendAnswers(buildSheet(this.test, this.user.id, this.answers), true);
    if (reply.type === 'msg') return { refused: reply.text || 'Сервер не принял ответы.' };
    if (reply.type !== 'ok') return false;
    if (markSent(this.answers, snap)) saveLocal(this.storage, this.info, this.answers);
    return true;
  }

  keyOf(num) {
    return this.answers[num] ? this.answers[num].key : '';
  }

  setAnswer(num, key) {
    if (this.finishing || this.finishQueued || this.timeUp) return;
    // Strictly increasing stamps, so two changes in one millisecond stay apart.
    const t = Math.max(Date.now(), (this.lastStamp || 0) + 1);
    this.lastStamp = t;
    this.answers[num] = { key, t, sent: false };
    saveLocal(this.storage, this.info, this.answers);
    this.saver.changed();
    this.paintNavigator();
  }

  unanswered() {
    const open = [];
    for (let i = 1; i <= this.questions.length; i++) if (!isAnswered(this.keyOf(i))) open.push(i);
    return open;
  }

  toggleFlag(num) {
    if (this.flags.has(num)) this.flags.delete(num); else this.flags.add(num);
    saveFlags(this.storage, this.info, this.flags);
    if (this.flagBtn) this.flagBtn.setAttribute('aria-pressed', String(this.flags.has(num)));
    this.paintNavigator();
  }

  mount() {
    clear(this.root);
    this.timerEl = h('div', { class: 'timer', role: 'timer', 'aria-label': 'Осталось времени' });
    this.warnEl = h('p', { class: 'time-warning', role: 'alert' });
    this.finishBtn = h('button', { type: 'button', class: 'btn btn-finish', onclick: () => this.askFinish() }, 'Завершить тест');
    this.saveEl = h('span', { class: 'save-state', 'aria-live': 'polite' });
    this.noticeEl = h('div', { class: 'notice', role: 'status', 'aria-live': 'polite', hidden: true });
    this.nav = h('nav', { class: 'navigator', 'aria-label': 'Задания' });
    this.navButtons = this.questions.map((q, i) => {
      const b = h('button', { type: 'button', class: 'nav-btn', onclick: () => this.go(i) },
        String(i + 1), h('span', { class: 'nav-flag', 'aria-hidden': 'true' }, '⚑'));
      this.nav.appendChild(b);
      return b;
    });
    this.qBox = h('section', { class: 'question', 'aria-labelledby': 'q-title', 'aria-describedby': 'q-hint' });
    this.prevBtn = h('button', { type: 'button', class: 'btn', onclick: () => this.go(this.current - 1) }, '← Назад');
    this.nextBtn = h('button', { type: 'button', class: 'btn btn-primary', onclick: () => this.go(this.current + 1) }, 'Далее →');
    this.lastBtn = h('button', { type: 'button', class: 'btn btn-primary', onclick: () => this.askFinish() }, 'Проверить и завершить');
    this.root.appendChild(h('div', { class: 'test' },
      h('header', { class: 'test-head' },
        h('div', { class: 'test-title' }, h('h1', { class: 'test-name' }, this.info.subject || 'Тест'), h('span', { class: 'pupil' }, this.user.fio || '')),
        this.timerEl, this.finishBtn, this.warnEl),
      h('div', { class: 'nav-bar' }, this.nav, this.saveEl),
      this.noticeEl,
      this.qBox,
      h('div', { class: 'q-nav' }, this.prevBtn, this.nextBtn, this.lastBtn)));
    this.onKey = (e) => this.keyNav(e);
    document.addEventListener('keydown', this.onKey);
    this.startCountdown();
    this.go(0, true);
  }

  unmount() {
    this.saver.stop();
    if (this.retryTimer) clearTimeout(this.retryTimer);
    if (this.countdown) this.countdown.stop();
    document.removeEventListener('keydown', this.onKey);
    window.removeEventListener('online', this.onOnline);
  }

  startCountdown() {
    const limit = Number(this.info.time_limit);
    if (!(limit > 0)) { this.timerEl.hidden = true; return; }
    this.countdown = new Countdown(limit, (left) => {
      this.timerEl.textContent = `Осталось ${formatRemaining(left)}`;
      this.timerEl.classList.toggle('timer-low', left <= 60);
      this.timerEl.classList.toggle('timer-warn', left > 60 && left <= 300);
      const w = timeWarning(left);
      if (w.stage > this.warned && left > 0) {
        this.warned = w.stage;
        this.warnEl.textContent = w.text;
        this.warnEl.className = `time-warning time-warning-${w.stage}`;
      }
    }, () => this.onTimeUp());
    this.countdown.start();
  }

  keyNav(e) {
    if (e.defaultPrevented || document.querySelector('.overlay')) return;
    if (e.key === 'PageDown') { e.preventDefault(); this.go(this.current + 1); }
    else if (e.key === 'PageUp') { e.preventDefault(); this.go(this.current - 1); }
  }

  go(index, initial) {
    if (index < 0 || index >= this.questions.length) return;
    this.current = index;
    const q = this.questions[index];
    const num = index + 1;
    clear(this.qBox);
    const text = h('div', { class: 'q-text', id: 'q-text' });
    renderRich(text, q.FQuestion);
    const answer = renderAnswer({
      question: q, num, key: this.keyOf(num), hintId: 'q-hint', describedBy: 'q-text',
      onChange: (key) => this.setAnswer(num, key),
      onEnter: () => this.enterPressed(),
    });
    this.flagBtn = h('button', {
      type: 'button', class: 'btn btn-flag', 'aria-pressed': String(this.flags.has(num)), onclick: () => this.toggleFlag(num),
    }, h('span', { class: 'flag-icon', 'aria-hidden': 'true' }, '⚑'), 'Отметить');
    this.qBox.append(
      h('div', { class: 'q-head' },
        h('h2', { id: 'q-title', class: 'q-title', tabindex: '-1' }, `Задание ${num} из ${this.questions.length}`),
        this.flagBtn),
      h('p', { class: 'hint', id: 'q-hint' }, kindHint(q.FQuestionType)),
      text, answer);
    this.prevBtn.disabled = index === 0;
    this.nextBtn.hidden = index === this.questions.length - 1;
    this.lastBtn.hidden = !this.nextBtn.hidden;
    this.paintNavigator();
    if (this.finishing || this.finishQueued || this.timeUp) this.lock();
    const title = this.qBox.querySelector('.q-title');
    if (!initial && title.scrollIntoView && title.getBoundingClientRect().top < 0) title.scrollIntoView();
    // The pupil starts on the first answer, ready to choose or type.
    const first = this.qBox.querySelector(
      '.choice-input:checked, .chip[tabindex="0"], .text-answer, .seq-item button:not([disabled]), .choice-input:not(:checked)');
    const firstChoice = this.qBox.querySelector('.choice-input:checked') || this.qBox.querySelector('.choice-input');
    const target = firstChoice || first;
    if (target && !target.disabled) target.focus({ preventScroll: true }); else title.focus({ preventScroll: true });
    document.title = `${num}. ${richToPlain(q.FQuestion).slice(0, 60)} — ${this.info.subject || 'Тест'}`;
  }

  // Enter in a typed answer: send it now and go to the next question, or to
  // the finish button after the last one.
  enterPressed() {
    this.saver.flush();
    if (this.current < this.questions.length - 1) this.go(this.current + 1);
    else this.lastBtn.focus();
  }

  paintNavigator() {
    this.navButtons.forEach((b, i) => {
      const done = isAnswered(this.keyOf(i + 1));
      const flagged = this.flags.has(i + 1);
      b.classList.toggle('answered', done);
      b.classList.toggle('flagged', flagged);
      if (i === this.current) b.setAttribute('aria-current', 'step'); else b.removeAttribute('aria-current');
      b.setAttribute('aria-label', `Задание ${i + 1}: ${done ? 'есть ответ' : 'нет ответа'}${flagged ? ', отмечено' : ''}`);
    });
  }

  showSaveState(state, text) {
    if (state === 'saving') this.saveEl.textContent = 'Сохранение…';
    else if (state === 'saved') this.saveEl.textContent = 'Ответы сохранены';
    else if (state === 'offline') { this.saveEl.textContent = 'Ждём связи…'; this.notice(NOTICE_OFFLINE, 'warn'); }
    else if (state === 'refused') { this.saveEl.textContent = 'Ответы не сохранены'; this.notice(text, 'warn'); }
    else if (state === 'accepted') this.notice('');
    else if (state === 'back') {
      this.notice(NOTICE_BACK, 'ok');
      // The good news needs no lasting place on the screen.
      this.noticeTimer = setTimeout(() => { if (this.noticeEl.textContent === NOTICE_BACK) this.notice(''); }, 8000);
    }
  }

  notice(text, kind) {
    if (this.noticeTimer) clearTimeout(this.noticeTimer);
    this.noticeTimer = null;
    this.noticeEl.hidden = !text;
    this.noticeEl.className = `notice notice-${kind || 'info'}`;
    this.noticeEl.textContent = text || '';
  }

  lock() {
    for (const el of this.qBox.querySelectorAll('input, button')) el.disabled = true;
  }

  // Before finishing the pupil learns what is left open and what he marked,
  // and can go straight to any of those questions.
  async askFinish() {
    if (this.finishing || this.finishQueued || this.timeUp) return;
    const total = this.questions.length;
    const open = this.unanswered();
    const flagged = [...this.flags].sort((a, b) => a - b);
    const count = (n) => `${n} ${plural(n, 'задание', 'задания', 'заданий')}`;
    let text = open.length > 0 ? `Без ответа осталось ${count(open.length)} из ${total}.` : 'Вы ответили на все задания.';
    if (flagged.length > 0) text += ` Отмечено: ${count(flagged.length)}.`;
    text += ' После завершения изменить ответы будет нельзя.';
    const jumps = (close) => {
      const row = (id, label, nums) => (nums.length === 0 ? null : h('div', { class: 'jump-row' },
        h('span', { class: 'jump-label', id }, label),
        h('div', { class: 'jump-list', role: 'group', 'aria-labelledby': id },
          nums.map((n) => h('button', {
            type: 'button', class: 'nav-btn jump', 'aria-label': `Перейти к заданию ${n}`, onclick: () => close({ go: n - 1 }),
          }, String(n))))));
      return h('div', { class: 'jumps' }, row('jump-open', 'Без ответа:', open), row('jump-flagged', 'Отмечены:', flagged));
    };
    const choice = await askConfirm({ title: 'Завершить тест?', text, ok: 'Завершить', cancel: 'Вернуться к тесту', extra: jumps });
    if (choice === true) this.submit(false);
    else if (choice && Number.isInteger(choice.go)) this.go(choice.go);
  }

  onTimeUp() {
    this.timeUp = true;
    this.lock();
    this.submit(true);
  }

  // Final submission: one answer per question in test order. Without the
  // server the finish waits like a save does and goes out by itself when the
  // network is back; the pupil is told that the test is not finished yet.
  async submit(automatic) {
    if (this.finishing) return;
    this.finishing = true;
    this.saver.stop();
    this.finishBtn.disabled = true;
    this.lastBtn.disabled = true;
    this.lock();
    if (!this.finishQueued) {
      this.notice(automatic ? 'Время вышло. Ответы отправляются на проверку…' : 'Ответы отправляются на проверку…', 'info');
    }
    let reply;
    try {
      reply = await this.api.sendAnswers(buildSheet(this.test, this.user.id, this.answers), false);
    } catch (e) {
      reply = { type: 'network', text: e instanceof NetworkError ? e.message : String(e) };
    }
    if (reply.type === 'result') {
      this.finishQueued = false;
      dropLocal(this.storage, this.info);
      this.unmount();
      this.onDone(reply.path, automatic || this.timeUp);
      return;
    }
    this.finishing = false;
    if (reply.type === 'network' || automatic || this.timeUp) {
      this.finishQueued = true;
      this.finishAutomatic = automatic || this.timeUp;
      this.saveEl.textContent = 'Ждём связи…';
      let msg = NOTICE_FINISH_WAITS;
      if (this.timeUp) msg = reply.type === 'network' ? NOTICE_TIME_WAITS : `Время вышло. ${reply.text || 'Сервер не принял ответы.'}`;
      this.notice(msg, 'warn');
      this.retryDelay = Math.min(30000, (this.retryDelay || 1000) * 2);
      this.retryFinish(this.retryDelay);
      return;
    }
    const msg = (reply.text || 'Сервер не принял ответы.') + ' Ответы сохранены — можно попробовать ещё раз.';
    this.notice(msg, 'warn');
    this.finishBtn.disabled = false;
    this.lastBtn.disabled = false;
    this.saver = new Saver({ send: () => this.saveToServer(), onState: (s) => this.showSaveState(s) });
    if (Object.values(this.answers).some((a) => !a.sent)) this.saver.changed();
    this.go(this.current, true);
  }

  retryFinish(ms) {
    if (this.retryTimer) clearTimeout(this.retryTimer);
    this.retryTimer = setTimeout(() => { this.retryTimer = null; this.submit(this.finishAutomatic); }, ms);
  }
}
