// Answers of one testing session, kept in localStorage as soon as they change
// so that a reload, a crash or a lost connection loses nothing. Each answer
// carries the time it was given and whether the server has taken it.
//
// Record: { answers: { [num]: { key, t, sent } } }, num counting questions
// from 1 in test order (the server merges intermediate saves by num).

export function storageKey(info) {
  return `lumora:answers:${info.id_testing}:${info.srs}`;
}

export function loadLocal(storage, info) {
  try {
    const raw = storage.getItem(storageKey(info));
    if (!raw) return {};
    const rec = JSON.parse(raw);
    return rec && typeof rec.answers === 'object' && rec.answers ? rec.answers : {};
  } catch (e) {
    return {};
  }
}

export function saveLocal(storage, info, answers) {
  try {
    storage.setItem(storageKey(info), JSON.stringify({ answers }));
    return true;
  } catch (e) {
    // A full or disabled storage must not stop the test; the server copy remains.
    return false;
  }
}

export function dropLocal(storage, info) {
  try {
    storage.removeItem(storageKey(info));
    storage.removeItem(flagsKey(info));
  } catch (e) { /* nothing kept */ }
}

// Questions the pupil marked to come back to, as numbers from 1. They stay
// on this computer: the server has no use for them.
export function flagsKey(info) {
  return `lumora:flags:${info.id_testing}:${info.srs}`;
}

export function loadFlags(storage, info, count) {
  try {
    const list = JSON.parse(storage.getItem(flagsKey(info)) || '[]');
    if (!Array.isArray(list)) return new Set();
    return new Set(list.map(Number).filter((n) => Number.isInteger(n) && n >= 1 && n <= count));
  } catch (e) {
    return new Set();
  }
}

export function saveFlags(storage, info, flags) {
  try {
    if (flags.size) storage.setItem(flagsKey(info), JSON.stringify([...flags].sort((a, b) => a - b)));
    else storage.removeItem(flagsKey(info));
  } catch (e) { /* the marks are a help, not an answer: nothing is lost */ }
}

// Answers the server saved earlier (FInfo.userdata, the sheet as JSON text),
// as a Map num -> key. A sheet without num members is read by question id.
export function parseServerSheet(userdata, questions) {
  const out = new Map();
  if (!userdata || typeof userdata !== 'string') return out;
  let sheet;
  try { sheet = JSON.parse(userdata); } catch (e) { return out; }
  const list = sheet && Array.isArray(sheet.answers) ? sheet.answers : [];
  list.forEach((a, pos) => {
    if (!a || typeof a !== 'object') return;
    let num = Number(a.num);
    if (!(Number.isInteger(num) && num >= 1 && num <= questions.length)) {
      num = 0;
      const byId = questions.findIndex((q) => String(q.FQuestionID) === String(a.id));
      if (byId >= 0) num = byId + 1;
      else if (list.length === questions.length) num = pos + 1;
    }
    if (num >= 1 && !out.has(num)) out.set(num, typeof a.key === 'string' ? a.key : String(a.key == null ? '' : a.key));
  });
  return out;
}

// The newer answer wins. A local change the server has not taken yet is newer
// than anything the server holds; otherwise the server's copy counts (it may
// come from another computer), and a local answer the server lacks is kept
// and sent again.
export function mergeAnswers(local, server, count) {
  const merged = {};
  for (let num = 1; num <= count; num++) {
    const mine = local[num];
    const theirs = server.has(num) ? server.get(num) : undefined;
    if (mine && !mine.sent) merged[num] = { key: String(mine.key), t: Number(mine.t) || 0, sent: false };
    else if (theirs !== undefined) {
      merged[num] = { key: theirs, t: mine && mine.key === theirs ? Number(mine.t) || 0 : 0, sent: true };
    } else if (mine) merged[num] = { key: String(mine.key), t: Number(mine.t) || 0, sent: false };
  }
  return merged;
}

// The answer sheet: one answer per question in test order.
export function buildSheet(test, idUser, answers) {
  const info = test.FInfo;
  return {
    id_user: Number(idUser),
    id_testing: Number(info.id_testing),
    srs: Number(info.srs),
    answers: test.FQuestions.map((q, i) => ({
      num: i + 1,
      id: q.FQuestionID,
      key: answers[i + 1] ? answers[i + 1].key : '',
      id_file: q.FBaseID,
      max_ball: 0,
      user_ball: 0,
    })),
  };
}

// What a save carried, so that only answers unchanged since then are marked sent.
export function snapshot(answers) {
  const snap = {};
  for (const num of Object.keys(answers)) snap[num] = answers[num].t;
  return snap;
}

export function markSent(answers, snap) {
  let changed = false;
  for (const num of Object.keys(snap)) {
    const a = answers[num];
    if (a && !a.sent && a.t === snap[num]) { a.sent = true; changed = true; }
  }
  return changed;
}

export function unsentCount(answers) {
  return Object.values(answers).filter((a) => !a.sent).length;
}
