import { test } from 'node:test';
import assert from 'node:assert/strict';
import { classifyReply, formEncode, Api, NetworkError, WaitError } from '../../html/js/api.js';

test('server replies are told apart', () => {
  const cases = [
    ['OK', { type: 'ok' }],
    ['\uFEFFMSG Запрос пришел не от того клиента\r\n', { type: 'msg', text: 'Запрос пришел не от того клиента' }],
    ['\uFEFFMSG Внимание: тест поврежден\r\n\r\nЕсли сообщение будет повторяться\r\n', { type: 'msg', text: 'Внимание: тест поврежден\n\nЕсли сообщение будет повторяться' }],
    ['ERROR - not all parameters set', { type: 'error', text: 'ERROR - not all parameters set' }],
    ['/results/17.html', { type: 'result', path: '/results/17.html' }],
    ['/results/17-0123456789abcdef0123456789abcdef.html', { type: 'result', path: '/results/17-0123456789abcdef0123456789abcdef.html' }],
    ['[{"id":"1","name":"7А"}]', { type: 'json', value: [{ id: '1', name: '7А' }] }],
    ['\uFEFF{"FQuestions":[],"FInfo":{}}\r\n', { type: 'json', value: { FQuestions: [], FInfo: {} } }],
    ['Ошибка выполнения запроса!\r\nno such table', { type: 'other', text: 'Ошибка выполнения запроса!\r\nno such table' }],
    ['File not found', { type: 'other', text: 'File not found' }],
  ];
  for (const [raw, want] of cases) assert.deepEqual(classifyReply(raw), want, raw);
});

test('form values survive the server decoding ("+" means a space there)', () => {
  const data = JSON.stringify({ key: 'a+b c&d=e%20 ё' });
  const body = formEncode({ data, saveonly: 1 });
  assert.ok(!body.includes('+') && !body.includes(' '), body);
  const decoded = Object.fromEntries(body.split('&').map((p) => p.split('=').map((s) => decodeURIComponent(s.replace(/\+/g, ' ')))));
  assert.deepEqual(decoded, { data, saveonly: '1' });
});

test('requests: lists by GET, answers by form-encoded POST, failures as NetworkError', async () => {
  const seen = [];
  const api = new Api(async (url, init) => {
    seen.push({ url, init });
    if (url.includes('checkauth')) return { ok: true, text: async () => '[{"res":"1"}]' };
    if (url.includes('getresult')) return { ok: true, text: async () => 'OK' };
    throw new TypeError('Failed to fetch');
  }, '');
  assert.equal(await api.checkAuth('4', 'ABC'), true);
  assert.equal(seen[0].url, '/checkauth.jsn?id_user=4&pass=ABC');
  assert.deepEqual(await api.sendAnswers({ answers: [] }, true), { type: 'ok' });
  assert.equal(seen[1].init.method, 'POST');
  assert.equal(seen[1].init.headers['Content-Type'], 'application/x-www-form-urlencoded');
  assert.match(seen[1].init.body, /^data=.*&saveonly=1$/);
  await assert.rejects(api.groups(), NetworkError);
});

test('a refusal to wait (429) is retried like a network failure and carries the server\'s words', async () => {
  const api = new Api(async () => ({ ok: false, status: 429, text: async () => '\uFEFFСлишком много неверных попыток. Повторите через 4 с.\r\n' }), '');
  const err = await api.checkAuth('4', 'BAD').then(() => null, (e) => e);
  assert.ok(err instanceof WaitError, 'a WaitError');
  assert.ok(err instanceof NetworkError, 'which the save queue retries');
  assert.equal(err.waitText, 'Слишком много неверных попыток. Повторите через 4 с.');
  const other = await new Api(async () => ({ ok: false, status: 500, text: async () => '' }), '').groups().then(() => null, (e) => e);
  assert.ok(other instanceof NetworkError && !(other instanceof WaitError));
});
