// The pupil's way through: class, name, password (when set), test, then the
// test itself. The chosen pupil and test are kept for the tab, so a reload
// goes straight back into the running test.
import { h, clear, plural } from './dom.js';
import { Api, NetworkError, WaitError } from './api.js';
import { passwordDigest } from './md5.js';
import { TestView } from './testview.js';

const SESSION_KEY = 'lumora:current';
const api = new Api((url, init) => fetch(url, init), '');
const root = document.getElementById('app');
let view = null;

function remember(value) {
  try {
    if (value) sessionStorage.setItem(SESSION_KEY, JSON.stringify(value));
    else sessionStorage.removeItem(SESSION_KEY);
  } catch (e) { /* a reload then starts from the class list */ }
}

function remembered() {
  try { return JSON.parse(sessionStorage.getItem(SESSION_KEY) || 'null'); } catch (e) { return null; }
}

function screen(title, ...body) {
  clear(root);
  const heading = h('h1', { class: 'screen-title', tabindex: '-1' }, title);
  root.appendChild(h('div', { class: 'screen' }, heading, ...body));
  heading.focus();
  document.title = `${title} — Тестирование`;
}

function back(label, action) {
  return h('button', { type: 'button', class: 'btn btn-back', onclick: action }, `← ${label}`);
}

function failure(err, retry, backAction) {
  const text = err instanceof WaitError ? err.waitText
    : err instanceof NetworkError ? 'Нет связи с сервером тестирования. Проверьте подключение и попробуйте ещё раз.'
    : (err && err.message) || 'Сервер ответил ошибкой.';
  screen('Не получилось', h('p', { class: 'message', role: 'alert' }, text),
    h('div', { class: 'row' }, backAction ? back('Назад', backAction) : null,
      h('button', { type: 'button', class: 'btn btn-primary', onclick: retry }, 'Повторить')));
}

function loading(text) {
  clear(root);
  root.appendChild(h('p', { class: 'loading', role: 'status' }, text || 'Загрузка…'));
}

function pickList(items, label, onPick, extra) {
  if (!items.length) return h('p', { class: 'message' }, 'Список пуст. Обратитесь к учителю.');
  return h('ul', { class: 'pick-list', 'aria-label': label },
    items.map((it) => h('li', null, h('button', { type: 'button', class: 'pick', onclick: () => onPick(it) },
      h('span', { class: 'pick-name' }, it.label), extra ? extra(it) : null))));
}

// The class list the server put into the page, taken once: it saves a
// pupil on a slow link a whole round trip before the first screen. Null when
// the page came without it.
function classesInPage() {
  const slot = document.getElementById('lumora-groups');
  if (!slot) return null;
  const text = slot.textContent;
  slot.remove();
  if (!text.trim()) return null;
  try {
    const rows = JSON.parse(text);
    return Array.isArray(rows) ? rows : null;
  } catch (e) {
    return null;
  }
}

let pageClasses = classesInPage();

async function chooseGroup() {
  loading();
  // Only the first screen uses it; later visits ask for a fresh list.
  let groups = pageClasses;
  pageClasses = null;
  if (!groups) {
    try { groups = await api.groups(); } catch (e) { failure(e, chooseGroup); return; }
  }
  screen('Выберите свой класс',
    pickList(groups.map((g) => ({ id: g.id, label: g.name })), 'Классы', (g) => chooseUser(g)));
}

async function chooseUser(group) {
  loading();
  let users;
  try { users = await api.users(group.id); } catch (e) { failure(e, () => chooseUser(group), chooseGroup); return; }
  screen(`Класс ${group.label}: выберите себя`,
    pickList(users.map((u) => ({ id: u.id, label: u.fio, hasPass: String(u.pass) === '1' })), 'Ученики',
      (u) => (u.hasPass ? askPassword(group, u) : chooseTest({ id: u.id, fio: u.label, digest: '', group }))),
    back('Другой класс', chooseGroup));
}

function askPassword(group, user, wrong) {
  const input = h('input', { type: 'password', id: 'password', class: 'text-answer', autocomplete: 'off', required: true });
  const error = h('p', { class: 'error', role: 'alert', id: 'password-error' }, wrong ? 'Неверный пароль. Попробуйте ещё раз.' : '');
  const submit = h('button', { type: 'submit', class: 'btn btn-primary' }, 'Войти');
  const form = h('form', { class: 'login-form', novalidate: true },
    h('label', { for: 'password', class: 'text-label' }, 'Пароль'), input, error,
    h('div', { class: 'row' }, back('Назад', () => chooseUser(group)), submit));
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const digest = passwordDigest(input.value);
    submit.disabled = true;
    let ok;
    try { ok = await api.checkAuth(user.id, digest); } catch (err) {
      submit.disabled = false;
      error.textContent = err instanceof WaitError ? err.waitText
        : err instanceof NetworkError ? 'Нет связи с сервером. Попробуйте ещё раз.' : err.message;
      return;
    }
    if (ok) chooseTest({ id: user.id, fio: user.label, digest, group });
    else askPassword(group, user, true);
  });
  screen(user.label, form);
  input.focus();
}

async function chooseTest(user) {
  loading();
  let tests;
  try { tests = await api.tests(); } catch (e) { failure(e, () => chooseTest(user), chooseGroup); return; }
  const describe = (t) => {
    const count = Number(t.quest_count) || 0;
    const minutes = Number(t.time_limit) || 0;
    return h('span', { class: 'pick-info' },
      `${count} ${plural(count, 'задание', 'задания', 'заданий')} · `,
      minutes > 0 ? `${minutes} мин` : 'без ограничения времени');
  };
  screen(`${user.fio}: выберите тест`,
    pickList(tests.map((t) => ({ id: t.id, label: t.subject, quest_count: t.quest_count, time_limit: t.time_limit })),
      'Тесты', (t) => openTest(user, t), describe),
    back('Выйти', () => { remember(null); chooseGroup(); }));
}

async function openTest(user, test) {
  loading('Тест загружается…');
  let reply;
  try { reply = await api.getTest(user.id, user.digest, test.id); } catch (e) {
    failure(e, () => openTest(user, test), () => chooseTest(user));
    return;
  }
  if (reply.type === 'msg' || reply.type === 'error' || reply.type === 'other' || !reply.value || !Array.isArray(reply.value.FQuestions)) {
    remember(null);
    screen('Тест не открылся',
      h('p', { class: 'message', role: 'alert' }, reply.text || 'Сервер прислал непонятный ответ.'),
      back('К списку тестов', () => chooseTest(user)));
    return;
  }
  remember({ user: { id: user.id, fio: user.fio, digest: user.digest }, test: { id: test.id } });
  if (view) view.unmount();
  view = new TestView({
    api, root, test: reply.value, user, storage: localStorage,
    // A page given by time running out opens at its note saying so.
    onDone: (path, timeUp) => { remember(null); window.location.assign(timeUp ? `${path}#time-up` : path); },
  });
  view.mount();
}

function start() {
  const saved = remembered();
  if (saved && saved.user && saved.test) {
    pageClasses = null;
    openTest(saved.user, saved.test);
  }
  else chooseGroup();
}

start();
