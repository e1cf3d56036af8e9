import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  mergeAnswers, parseServerSheet, buildSheet, snapshot, markSent, loadLocal, saveLocal, dropLocal, storageKey,
  loadFlags, saveFlags, flagsKey,
} from '../../html/js/store.js';

const questions = [{ FQuestionID: 501, FBaseID: 9 }, { FQuestionID: 502, FBaseID: 9 }, { FQuestionID: 503, FBaseID: 8 }];

test('merge of local and server answers: the newer one wins', () => {
  const cases = [
    {
      name: 'unsent local change beats the server copy',
      local: { 1: { key: '37,', t: 5, sent: false } }, server: [[1, '81,']],
      want: { 1: { key: '37,', t: 5, sent: false } },
    },
    {
      name: 'server copy beats a local answer it already took (changed elsewhere since)',
      local: { 1: { key: '37,', t: 5, sent: true } }, server: [[1, '81,']],
      want: { 1: { key: '81,', t: 0, sent: true } },
    },
    {
      name: 'same answer on both sides keeps its stamp',
      local: { 2: { key: 'x', t: 7, sent: true } }, server: [[2, 'x']],
      want: { 2: { key: 'x', t: 7, sent: true } },
    },
    {
      name: 'local answer the server lacks is kept and sent again',
      local: { 3: { key: 'слово', t: 9, sent: true } }, server: [],
      want: { 3: { key: 'слово', t: 9, sent: false } },
    },
    {
      name: 'server answers fill a fresh computer',
      local: {}, server: [[1, '81,'], [3, 'ответ']],
      want: { 1: { key: '81,', t: 0, sent: true }, 3: { key: 'ответ', t: 0, sent: true } },
    },
    {
      name: 'an unsent cleared answer beats the server answer',
      local: { 1: { key: '', t: 11, sent: false } }, server: [[1, '81,']],
      want: { 1: { key: '', t: 11, sent: false } },
    },
    {
      name: 'answers beyond the test are dropped',
      local: { 7: { key: 'x', t: 1, sent: false } }, server: [[9, 'y']],
      want: {},
    },
  ];
  for (const c of cases) assert.deepEqual(mergeAnswers(c.local, new Map(c.server), 3), c.want, c.name);
});

test('server sheet read by num, by question id, or by position', () => {
  const byNum = JSON.stringify({ answers: [{ num: 3, id: 503, key: 'c' }, { num: 1, id: 501, key: '10,' }] });
  assert.deepEqual([...parseServerSheet(byNum, questions)], [[3, 'c'], [1, '10,']]);
  const byId = JSON.stringify({ answers: [{ id: 502, key: '11,' }] });
  assert.deepEqual([...parseServerSheet(byId, questions)], [[2, '11,']]);
  const byPos = JSON.stringify({ answers: [{ key: 'a' }, { key: 'b' }, { key: 'c' }] });
  assert.deepEqual([...parseServerSheet(byPos, questions)], [[1, 'a'], [2, 'b'], [3, 'c']]);
  for (const bad of ['', 'not json', '{"answers":5}', 'null', '[1,2]']) {
    assert.equal(parseServerSheet(bad, questions).size, 0, bad);
  }
});

test('the answer sheet holds one answer per question in test order', () => {
  const testDoc = { FQuestions: questions, FInfo: { id_testing: 44, srs: 1234567 } };
  const sheet = buildSheet(testDoc, '12', { 2: { key: '11,', t: 1, sent: false } });
  assert.deepEqual(sheet, {
    id_user: 12, id_testing: 44, srs: 1234567,
    answers: [
      { num: 1, id: 501, key: '', id_file: 9, max_ball: 0, user_ball: 0 },
      { num: 2, id: 502, key: '11,', id_file: 9, max_ball: 0, user_ball: 0 },
      { num: 3, id: 503, key: '', id_file: 8, max_ball: 0, user_ball: 0 },
    ],
  });
});

test('a save marks sent only the answers not changed since it left', () => {
  const answers = { 1: { key: 'a', t: 1, sent: false }, 2: { key: 'b', t: 2, sent: false } };
  const snap = snapshot(answers);
  answers[2] = { key: 'b2', t: 3, sent: false }; // changed while the save was on its way
  assert.equal(markSent(answers, snap), true);
  assert.equal(answers[1].sent, true);
  assert.equal(answers[2].sent, false);
});

test('local copy per session survives a reload and is dropped after finishing', () => {
  const mem = new Map();
  const storage = { getItem: (k) => (mem.has(k) ? mem.get(k) : null), setItem: (k, v) => mem.set(k, v), removeItem: (k) => mem.delete(k) };
  const info = { id_testing: 5, srs: 1000001 };
  const other = { id_testing: 5, srs: 1999999 };
  saveLocal(storage, info, { 1: { key: 'x', t: 1, sent: false } });
  assert.deepEqual(loadLocal(storage, info), { 1: { key: 'x', t: 1, sent: false } });
  assert.deepEqual(loadLocal(storage, other), {}, 'another session check number is another session');
  assert.notEqual(storageKey(info), storageKey(other));
  dropLocal(storage, info);
  assert.deepEqual(loadLocal(storage, info), {});
  mem.set(storageKey(info), '{broken');
  assert.deepEqual(loadLocal(storage, info), {});
  const full = { getItem: () => null, setItem: () => { throw new Error('QuotaExceededError'); }, removeItem: () => {} };
  assert.equal(saveLocal(full, info, {}), false);
});

test('marked questions are kept per session, within the test, and dropped with the answers', () => {
  const mem = new Map();
  const storage = { getItem: (k) => (mem.has(k) ? mem.get(k) : null), setItem: (k, v) => mem.set(k, v), removeItem: (k) => mem.delete(k) };
  const info = { id_testing: 5, srs: 1000001 };
  saveFlags(storage, info, new Set([3, 1]));
  assert.deepEqual([...loadFlags(storage, info, 5)], [1, 3]);
  assert.deepEqual([...loadFlags(storage, { id_testing: 6, srs: 1000001 }, 5)], [], 'another session has its own marks');
  assert.deepEqual([...loadFlags(storage, info, 2)], [1], 'a number past the last question is not kept');
  for (const raw of ['{broken', '{"a":1}', '["x",0,-2,2.5]']) {
    mem.set(flagsKey(info), raw);
    assert.deepEqual([...loadFlags(storage, info, 5)], [], raw);
  }
  saveFlags(storage, info, new Set([2]));
  saveLocal(storage, info, { 1: { key: 'x', t: 1, sent: true } });
  dropLocal(storage, info);
  assert.equal(mem.size, 0, 'finishing leaves nothing behind');
  saveFlags(storage, info, new Set([2]));
  saveFlags(storage, info, new Set());
  assert.equal(mem.size, 0, 'no marks, no entry');
});
