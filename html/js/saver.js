// Sends the answers shortly after each change and keeps trying, with growing
// pauses, until the server takes them. Only one save is on the way at a time,
// so the server always ends up with the latest sheet.

export class Saver {
  constructor(opts) {
    // async () => true when the server took the sheet, false when it was not
    // reached, or { refused: text } when it answered with a refusal
    this.send = opts.send;
    this.onState = opts.onState || (() => {});
    this.delay = opts.delay == null ? 700 : opts.delay;
    this.minBackoff = opts.minBackoff || 1000;
    this.maxBackoff = opts.maxBackoff || 30000;
    this.timers = opts.timers || { setTimeout: (f, ms) => setTimeout(f, ms), clearTimeout: (t) => clearTimeout(t) };
    this.timer = null;
    this.retrying = false;
    this.inFlight = false;
    this.dirty = false;
    this.failures = 0;
    this.offline = false;
    this.refused = false;
    this.stopped = false;
  }

  changed() {
    this.dirty = true;
    if (this.inFlight || this.retrying || this.stopped) return;
    this.arm(this.delay);
  }

  // Try at once, for instance when the browser says the network is back.
  retryNow() {
    if (this.retrying && !this.inFlight) { this.retrying = false; this.arm(0); }
  }

  // Send what changed now instead of after the short pause.
  flush() {
    if (this.stopped || this.inFlight || !this.dirty) return;
    this.retrying = false;
    this.arm(0);
  }

  stop() {
    this.stopped = true;
    if (this.timer) this.timers.clearTimeout(this.timer);
    this.timer = null;
  }

  arm(ms) {
    if (this.timer) this.timers.clearTimeout(this.timer);
    this.timer = this.timers.setTimeout(() => { this.timer = null; this.run(); }, ms);
  }

  backoff() {
    return Math.min(this.maxBackoff, this.minBackoff * Math.pow(2, Math.max(0, this.failures - 1)));
  }

  async run() {
    if (this.inFlight || this.stopped) return;
    this.inFlight = true;
    this.dirty = false;
    this.onState('saving');
    let ok = false;
    try { ok = await this.send(); } catch (e) { ok = false; }
    this.inFlight = false;
    if (this.stopped) return;
    if (ok === true) {
      this.failures = 0;
      this.retrying = false;
      if (this.offline) { this.offline = false; this.onState(this.refused ? 'accepted' : 'back'); }
      this.refused = false;
      if (this.dirty) this.arm(this.delay); else this.onState('saved');
      return;
    }
    this.failures++;
    this.dirty = true;
    this.offline = true;
    // The server's own answer is what the pupil needs to read (the session
    // was closed, an answer is too long); "no connection" would be untrue.
    this.refused = Boolean(ok && typeof ok.refused === 'string');
    if (this.refused) this.onState('refused', ok.refused); else this.onState('offline');
    this.retrying = true;
    this.arm(this.backoff());
  }
}
