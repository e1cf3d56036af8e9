import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  keyForOne, keyForMany, toggleMany, keyForSequence, sequenceOrder, moveItem,
  matchPairs, keyForMatch, chooseMatch, isAnswered, letter,
} from '../../html/js/answers.js';
import { check } from './mock-server.mjs';

const v = (id, index = 0) => ({ id, value: `v${id}`, index });
const one = { FQuestionType: '_Один', FVariants: [v(37), v(81), v(45)], FKey: '81,', FBall: 2 };
const many = { FQuestionType: '_Несколько', FVariants: [v(37), v(81), v(45), v(12)], FKey: '37,45,', FBall: 2 };
const seq = { FQuestionType: '_Послед', FVariants: [v(37), v(81), v(45)], FKey: '45,37,81,', FBall: 2 };
// Left 37, 81; right 22, 64, 90 (90 has no partner).
const match = { FQuestionType: '_Соотв', FVariants: [v(37), v(81), v(22, 1), v(64, 1), v(90, 1)], FKey: '81=22,37=64,0=90,', FBall: 2 };
const text = { FQuestionType: '_Текст', FVariants: [{ id: 29, value: 'четыре', index: 0 }], FKey: '', FBall: 2 };

test('keys per kind', () => {
  const cases = [
    ['one', keyForOne(81), '81,'],
    ['one, nothing chosen', keyForOne(null), ''],
    ['many in variant order, whatever the picking order', keyForMany(many, [45, 37]), '37,45,'],
    ['many, none', keyForMany(many, []), ''],
    ['sequence in the pupil order', keyForSequence([45, 37, 81]), '45,37,81,'],
    ['match: every right item, unpaired as 0', keyForMatch(match, new Map([[37, 64]])), '0=22,37=64,0=90,'],
    ['match: both paired', keyForMatch(match, new Map([[81, 22], [37, 64]])), '81=22,37=64,0=90,'],
    ['match: no pair is no answer', keyForMatch(match, new Map()), ''],
  ];
  for (const [name, got, want] of cases) assert.equal(got, want, name);
});

test('right answers score full points and wrong ones 0 under the server check', () => {
  const cases = [
    [one, keyForOne(81), 2], [one, keyForOne(37), 0],
    [many, keyForMany(many, [37, 45]), 2], [many, keyForMany(many, [37]), 0], [many, keyForMany(many, [37, 45, 81]), 2],
    [seq, keyForSequence([45, 37, 81]), 2], [seq, keyForSequence([37, 45, 81]), 0],
    [match, keyForMatch(match, new Map([[81, 22], [37, 64]])), 2], [match, keyForMatch(match, new Map([[37, 22], [81, 64]])), 0],
    [text, 'четыре', 2], [text, '  Четыре ', 2], [text, 'ЧЕТЫРЕ,', 2], [text, '<b>четыре</b>', 2],
    [text, 'пять', 0], [text, 'четыре пять', 0], [text, '', 0],
  ];
  for (const [q, key, points] of cases) assert.equal(check(q, key), points, `${q.FQuestionType} ${key}`);
});

test('toggling choices of a several-answers question', () => {
  let key = '';
  key = toggleMany(many, key, 45);
  key = toggleMany(many, key, 37);
  assert.equal(key, '37,45,');
  key = toggleMany(many, key, 45);
  assert.equal(key, '37,');
  assert.equal(toggleMany(many, key, 37), '');
});

test('matching: choosing, undoing and moving a taken number', () => {
  let key = chooseMatch(match, '', 37, 64);
  assert.equal(key, '0=22,37=64,0=90,');
  key = chooseMatch(match, key, 81, 64); // 64 moves from 37 to 81
  assert.equal(key, '0=22,81=64,0=90,');
  key = chooseMatch(match, key, 81, 22); // 81 takes another number instead
  assert.equal(key, '81=22,0=64,0=90,');
  assert.equal(chooseMatch(match, key, 81, 22), '', 'picking the same pair again undoes it');
  assert.deepEqual([...matchPairs(match, '81=22,37=64,0=90,')], [[81, 22], [37, 64]]);
  assert.deepEqual([...matchPairs(match, '81=22,37=22,99=64,x=1,')], [[81, 22]], 'taken, unknown and broken entries ignored');
});

test('sequence order: the saved order, otherwise the order the server sent', () => {
  const cases = [
    ['', [81, 37, 45], 'nothing saved'],
    ['81,45,37,', [81, 45, 37], 'a saved order'],
    ['45,37,81,', [45, 37, 81], 'a saved order that is the right one'],
    ['81,45,', [81, 37, 45], 'a partial key is not an order'],
    ['81,45,99,', [81, 37, 45], 'a key naming other items is not an order'],
    ['81,81,45,', [81, 37, 45], 'an item twice is not an order'],
  ];
  // The server's order here is 81, 37, 45; the right one is 45, 37, 81.
  const sent = { ...seq, FVariants: [81, 37, 45].map((id) => seq.FVariants.find((v) => v.id === id)) };
  for (const [key, want, what] of cases) assert.deepEqual(sequenceOrder(sent, key), want, what);
  const two = { FQuestionType: '_Послед', FVariants: [{ id: 2, index: 0, value: 'б' }, { id: 1, index: 0, value: 'а' }] };
  assert.deepEqual(sequenceOrder(two, ''), [2, 1], 'two items stay as sent');
});

test('moving sequence items', () => {
  const cases = [
    [[1, 2, 3], 0, 1, [2, 1, 3]],
    [[1, 2, 3], 2, 0, [3, 1, 2]],
    [[1, 2, 3], 0, -1, [1, 2, 3]],
    [[1, 2, 3], 2, 3, [1, 2, 3]],
  ];
  for (const [order, from, to, want] of cases) assert.deepEqual(moveItem(order, from, to), want, `${from}->${to}`);
});

test('answered means a non-blank key', () => {
  assert.equal(isAnswered(''), false);
  assert.equal(isAnswered('  '), false);
  assert.equal(isAnswered(null), false);
  assert.equal(isAnswered('0'), true);
});

test('variant letters follow the test\'s alphabet; older tests stay Latin', () => {
  const cases = [
    [undefined, 'ABCDEFGHIJ'], ['', 'ABCDEFGHIJ'], ['latin?', 'ABCDEFGHIJ'], ['cyrillic', 'АБВГДЕЖЗИК'],
  ];
  for (const [letters, want] of cases) {
    assert.equal([...Array(10).keys()].map((i) => letter(i, letters)).join(''), want, String(letters));
  }
  // Past the tenth a Cyrillic test goes on in Latin, as the server's pages do.
  assert.equal(letter(10, 'cyrillic'), 'K');
});
