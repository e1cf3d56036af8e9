// A pupil's answer is kept as the key text itself, in the key syntax the
// server scores: entries each followed by ",". The helpers below turn choices
// into keys and keys back into choices, so a resumed test shows what was given.

export const KIND_ONE = '_Один';
export const KIND_MANY = '_Несколько';
export const KIND_SEQUENCE = '_Послед';
export const KIND_MATCH = '_Соотв';
export const KIND_TEXT = '_Текст';

export function keyEntries(key) {
  return String(key || '').split(',').map((s) => s.trim()).filter((s) => s !== '');
}

export function variantIds(question) {
  return (question.FVariants || []).map((v) => Number(v.id));
}

export function isAnswered(key) {
  return String(key || '').trim() !== '';
}

// "_Один": the chosen id.
export function keyForOne(id) {
  return id == null ? '' : `${id},`;
}

export function chosenIds(key) {
  return keyEntries(key).map(Number).filter((n) => Number.isInteger(n));
}

// "_Несколько": chosen ids in variant order, whatever order they were picked in.
export function keyForMany(question, chosen) {
  const set = new Set(Array.from(chosen, Number));
  return variantIds(question).filter((id) => set.has(id)).map((id) => `${id},`).join('');
}

export function toggleMany(question, key, id) {
  const set = new Set(chosenIds(key));
  if (set.has(Number(id))) set.delete(Number(id)); else set.add(Number(id));
  return keyForMany(question, set);
}

// "_Послед": the ids in the pupil's order.
export function keyForSequence(order) {
  return order.map((id) => `${id},`).join('');
}

// Order to show: the saved one when it names exactly this question's items,
// otherwise the order the server sent. The server mixes each pupil's items;
// mixing them again here would only stand in its way (and could put them
// back into the right order).
export function sequenceOrder(question, key) {
  const ids = variantIds(question);
  const saved = chosenIds(key);
  if (saved.length === ids.length && saved.every((id) => ids.includes(id)) && new Set(saved).size === ids.length) return saved;
  return ids;
}

export function moveItem(order, from, to) {
  if (from < 0 || from >= order.length || to < 0 || to >= order.length || from === to) return order.slice();
  const out = order.slice();
  const [item] = out.splice(from, 1);
  out.splice(to, 0, item);
  return out;
}

// "_Соотв": index 0 variants are the lettered left column, index 1 the
// numbered right column.
export function matchColumns(question) {
  const vs = question.FVariants || [];
  return { left: vs.filter((v) => Number(v.index) === 0), right: vs.filter((v) => Number(v.index) !== 0) };
}

// Pairs as a Map left id -> right id, read from a key "left=right," per right item.
export function matchPairs(question, key) {
  const { left, right } = matchColumns(question);
  const leftIds = new Set(left.map((v) => Number(v.id)));
  const rightIds = new Set(right.map((v) => Number(v.id)));
  const pairs = new Map();
  const used = new Set();
  for (const entry of keyEntries(key)) {
    const [l, r] = entry.split('=').map((s) => Number(s.trim()));
    if (leftIds.has(l) && rightIds.has(r) && !pairs.has(l) && !used.has(r)) { pairs.set(l, r); used.add(r); }
  }
  return pairs;
}

// For every right item in its order: the left id paired with it, or 0.
// No pair at all is no answer.
export function keyForMatch(question, pairs) {
  if (pairs.size === 0) return '';
  const { right } = matchColumns(question);
  const byRight = new Map();
  for (const [l, r] of pairs) byRight.set(Number(r), Number(l));
  return right.map((v) => `${byRight.has(Number(v.id)) ? byRight.get(Number(v.id)) : 0}=${v.id},`).join('');
}

// Picks right item r for left item l. Picking the pair already made undoes
// it; a right item already taken by another letter moves to this one.
export function chooseMatch(question, key, leftId, rightId) {
  const pairs = matchPairs(question, key);
  const l = Number(leftId);
  const r = Number(rightId);
  if (pairs.get(l) === r) pairs.delete(l);
  else {
    for (const [ol, or] of pairs) if (or === r) pairs.delete(ol);
    pairs.set(l, r);
  }
  return keyForMatch(question, pairs);
}

// What the pupil is told to do, per kind.
export function kindHint(kind) {
  switch (kind) {
    case KIND_ONE: return 'Выберите один ответ';
    case KIND_MANY: return 'Выберите все верные ответы';
    case KIND_SEQUENCE: return 'Расставьте в правильном порядке';
    case KIND_MATCH: return 'Для каждого пункта с буквой выберите подходящий ответ';
    case KIND_TEXT: return 'Впишите ответ';
    default: return '';
  }
}

// Variant letters: Latin, or the teacher's Cyrillic ones when the test
// says so (FInfo.letters "cyrillic"; no Ё, no Й).
const CYRILLIC = 'АБВГДЕЖЗИК';
export function letter(position, letters) {
  if (letters === 'cyrillic' && position < CYRILLIC.length) return CYRILLIC[position];
  return String.fromCharCode(65 + position);
}
