// Every screen a pupil meets, checked by axe-core for accessibility faults,
// read as a screen reader gets it (each kind of question says what to do),
// and used at 200 % zoom.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import {
  chromiumAvailable, withBrowser, openServer, login, catchTest, goTo, finish, RESULT_PAGE,
  CLASS_NAME, PUPIL_WITH_PASSWORD, PUPIL_WITHOUT_PASSWORD, TEST_NAME,
} from './harness.mjs';

const AXE = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
const skip = chromiumAvailable() ? false : 'chromium is not installed';
let server;

before(async () => { if (!skip) server = await openServer(); });
after(async () => { if (server) await server.close(); });

// What the page says a pupil has to do, per kind of question.
const TODO = {
  _Один: 'Выберите один ответ',
  _Несколько: 'Выберите все верные ответы',
  _Послед: 'Расставьте в правильном порядке',
  _Соотв: 'Для каждого пункта с буквой выберите подходящий ответ',
  _Текст: 'Впишите ответ',
};

async function noViolations(page, screen) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ path: AXE });
  const found = await page.evaluate(async () => (await window.axe.run(document, { resultTypes: ['violations'] })).violations
    .map((v) => `${v.id} (${v.help}): ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(' | ')}`));
  assert.deepEqual(found, [], `${screen}: no accessibility violations`);
}

// A page reflowed for the zoom scrolls only up and down.
async function fits(page, screen) {
  const { width, inner } = await page.evaluate(() => ({ width: document.scrollingElement.scrollWidth, inner: innerWidth }));
  assert.ok(width <= inner, `${screen}: ${width} px wide in a window of ${inner}`);
}

// The focused element as chromium's accessibility tree gives it to a screen
// reader, with the names and descriptions of the groups around it.
async function announced(page) {
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send('Accessibility.enable');
    const { result } = await cdp.send('Runtime.evaluate', { expression: 'document.activeElement' });
    const { node } = await cdp.send('DOM.describeNode', { objectId: result.objectId });
    // The focused node first, then each ancestor up to the page.
    const { nodes } = await cdp.send('Accessibility.getAXNodeAndAncestors', { backendNodeId: node.backendNodeId });
    const value = (n, what) => (n[what] && n[what].value) || '';
    const parts = nodes.filter((n, i) => i === 0 || ['group', 'radiogroup', 'list'].includes(value(n, 'role')))
      .map((n) => ({ role: value(n, 'role'), name: value(n, 'name'), description: value(n, 'description') }));
    return parts;
  } finally {
    await cdp.detach();
  }
}

const plain = (html) => String(html).replace(/<[^>]*>/g, '').replace(/\s+/g, ' ').trim();

// login, the lists, the failure screen, each kind of question unanswered and
// answered, a marked one, the finish dialog and the result page; check(page,
// screen) runs on each.
async function walk(page, check) {
  let failOnce = true;
  await page.route(/\/getusers\.jsn/, (route) => {
    if (!failOnce) return route.continue();
    failOnce = false;
    return route.abort();
  });
  await page.goto(`${server.url}/`);
  await page.getByRole('heading', { level: 1, name: 'Выберите свой класс' }).waitFor();
  await check(page, 'class list');
  await page.getByRole('button', { name: CLASS_NAME, exact: true }).click();
  await page.getByRole('heading', { level: 1, name: 'Не получилось' }).waitFor();
  await check(page, 'no connection');
  await page.getByRole('button', { name: 'Повторить' }).click();
  await page.getByRole('button', { name: PUPIL_WITH_PASSWORD, exact: true }).waitFor();
  await check(page, 'pupil list');
  await page.getByRole('button', { name: PUPIL_WITH_PASSWORD, exact: true }).click();
  await page.locator('#password').fill('неверно');
  await page.getByRole('button', { name: 'Войти' }).click();
  await page.getByText('Неверный пароль').waitFor();
  await check(page, 'wrong password');
  await page.getByRole('button', { name: 'Назад' }).click();
  await page.getByRole('button', { name: PUPIL_WITHOUT_PASSWORD, exact: true }).click();
  await page.getByRole('button', { name: new RegExp(TEST_NAME) }).waitFor();
  await check(page, 'test list');
  const sent = catchTest(page);
  await page.getByRole('button', { name: new RegExp(TEST_NAME) }).click();
  await page.locator('.test .question').waitFor();
  const doc = await sent;
  for (let i = 0; i < doc.FQuestions.length; i++) {
    const kind = doc.FQuestions[i].FQuestionType;
    await goTo(page, i);
    await check(page, `${kind} question`);
    // Answered: chosen, moved, typed.
    if (kind === '_Один' || kind === '_Несколько') await page.locator('.choice-input').first().check();
    else if (kind === '_Послед') await page.locator('.seq-item [data-dir="down"]').first().click();
    else if (kind === '_Соотв') await page.locator('.chip').first().click();
    else if (kind === '_Текст') await page.locator('.text-answer').fill('ответ');
    await check(page, `${kind} question, answered`);
  }
  await page.getByRole('button', { name: 'Отметить' }).click();
  await check(page, 'marked question');
  await page.getByRole('button', { name: 'Завершить тест' }).click();
  await page.getByRole('dialog').waitFor();
  await check(page, 'finish dialog');
  await page.getByRole('dialog').getByRole('button', { name: 'Вернуться к тесту' }).click();
  await finish(page);
  assert.match(page.url(), RESULT_PAGE);
  await page.waitForFunction(() => Array.from(document.images).every((img) => img.complete));
  await check(page, 'result page');
  return doc;
}

test('axe-core finds no accessibility violation on any screen', { skip }, async () => {
  await withBrowser(null, async (page) => {
    const seen = [];
    await walk(page, async (p, screen) => { seen.push(screen); await noViolations(p, screen); });
    for (const kind of Object.keys(TODO)) assert.ok(seen.includes(`${kind} question, answered`), `${kind} was checked`);
  });
});

test('a screen reader hears each kind of question with what to do, and the question', { skip }, async () => {
  await withBrowser(null, async (page) => {
    const sent = catchTest(page);
    await login(page, server.url, { pupil: PUPIL_WITHOUT_PASSWORD });
    const doc = await sent;
    for (let i = 0; i < doc.FQuestions.length; i++) {
      const q = doc.FQuestions[i];
      await goTo(page, i);
      const said = await announced(page);
      const text = said.map((p) => `${p.role} "${p.name}" (${p.description})`).join(' < ');
      assert.ok(said[0].name, `${q.FQuestionType}: the focused control has a name: ${text}`);
      assert.ok(said.some((p) => p.name === TODO[q.FQuestionType] || p.description.includes(TODO[q.FQuestionType])),
        `${q.FQuestionType}: "${TODO[q.FQuestionType]}" is said: ${text}`);
      const question = plain(q.FQuestion).slice(0, 20);
      if (question) assert.ok(said.some((p) => p.description.includes(question)), `${q.FQuestionType}: the question is said: ${text}`);
    }
    await finish(page);
  });
});

test('at 200 % zoom every screen reflows to the width and the test can be taken', { skip }, async () => {
  // A 1280 × 800 window at 200 %: 640 × 400 CSS pixels, each drawn twice as large.
  await withBrowser({ width: 640, height: 400 }, async (page) => {
    await walk(page, async (p, screen) => {
      await fits(p, screen);
      if (/question/.test(screen)) {
        // Under the sticky header the question still has room to be read.
        const { head, inner } = await p.evaluate(() => ({ head: document.querySelector('.test-head').getBoundingClientRect().height, inner: innerHeight }));
        assert.ok(head <= inner / 2, `${screen}: the header takes ${head} of ${inner} px`);
      }
    });
  });
});
