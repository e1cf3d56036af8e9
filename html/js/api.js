// Requests to the testing server. Lists and the test come as JSON; other
// replies are short texts: "OK", a result page address, "MSG ..." meant for
// the pupil, or "ERROR ..." for a malformed request.

export function formEncode(params) {
  return Object.keys(params)
    .map((k) => `${encodeURIComponent(k)}=${encodeURIComponent(params[k] == null ? '' : String(params[k]))}`)
    .join('&');
}

// Messages come with a byte-order mark and a closing line break.
export function cleanReply(text) {
  return String(text || '').replace(/^\uFEFF/, '').replace(/[\r\n\s]+$/, '');
}

export function classifyReply(raw) {
  const text = cleanReply(raw);
  if (text.startsWith('MSG ') || text === 'MSG') return { type: 'msg', text: text.slice(4).replace(/\r\n?/g, '\n').trim() };
  if (text.startsWith('ERROR')) return { type: 'error', text };
  if (text === 'OK') return { type: 'ok' };
  if (/^\/results\/[^\s]+$/.test(text)) return { type: 'result', path: text };
  const first = text.trimStart()[0];
  if (first === '[' || first === '{') {
    try { return { type: 'json', value: JSON.parse(text) }; } catch (e) { /* shown as text below */ }
  }
  return { type: 'other', text };
}

export class NetworkError extends Error {}

// The server asks to wait (after too many wrong tries): retried like a
// network failure, but the pupil reads the server's own words.
export class WaitError extends NetworkError {
  constructor(text) {
    super(text);
    this.waitText = text;
  }
}

export class Api {
  constructor(fetchFn, base) {
    this.fetch = fetchFn;
    this.base = base || '';
  }

  async request(endpoint, params, opts) {
    const o = opts || {};
    const ctrl = typeof AbortController === 'function' ? new AbortController() : null;
    const timer = ctrl ? setTimeout(() => ctrl.abort(), o.timeout || 20000) : null;
    const body = formEncode(params || {});
    const init = { cache: 'no-store', signal: ctrl ? ctrl.signal : undefined };
    let url = `${this.base}/${endpoint}`;
    if (o.post) {
      init.method = 'POST';
      init.headers = { 'Content-Type': 'application/x-www-form-urlencoded' };
      init.body = body;
    } else if (body) url += `?${body}`;
    try {
      const res = await this.fetch(url, init);
      if (res.status === 429) throw new WaitError(cleanReply(await res.text()) || 'Подождите немного и попробуйте ещё раз.');
      if (!res.ok) throw new NetworkError(`HTTP ${res.status}`);
      return classifyReply(await res.text());
    } catch (e) {
      if (e instanceof NetworkError) throw e;
      throw new NetworkError(e && e.message ? e.message : 'network');
    } finally {
      if (timer) clearTimeout(timer);
    }
  }

  // A row list or a failure reply turned into an error with the server's text.
  async rows(endpoint, params) {
    const r = await this.request(endpoint, params);
    if (r.type === 'json' && Array.isArray(r.value)) return r.value;
    const err = new Error(r.text || 'Неожиданный ответ сервера');
    err.reply = r;
    throw err;
  }

  groups() { return this.rows('getgroups.jsn'); }
  users(idGroup) { return this.rows('getusers.jsn', { id_group: idGroup }); }
  tests() { return this.rows('gettests.jsn'); }

  async checkAuth(idUser, digest) {
    const rows = await this.rows('checkauth.jsn', { id_user: idUser, pass: digest });
    return rows.length > 0 && String(rows[0].res).trim() === '1';
  }

  getTest(idUser, digest, idTest) {
    return this.request('gettest.jsn', { id_user: idUser, pass: digest, id_test: idTest, prepare: 0 }, { timeout: 30000 });
  }

  sendAnswers(sheet, saveOnly) {
    return this.request('getresult.jsn', { data: JSON.stringify(sheet), saveonly: saveOnly ? 1 : 0 },
      { post: true, timeout: saveOnly ? 15000 : 60000 });
  }
}
