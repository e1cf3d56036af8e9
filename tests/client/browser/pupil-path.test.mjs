// The pupil's path as a pupil meets it: the matching question read by its
// items, the keyboard, the time shown and announced, finishing without the
// network, and a result page a child reads at a glance.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import {
  chromiumAvailable, launch, openServer, login, catchTest, goTo, answer, finish, ensureArtifacts, withKeys,
  RESULT_PAGE, PUPIL_WITHOUT_PASSWORD,
} from './harness.mjs';

const skip = chromiumAvailable() ? false : 'chromium is not installed';
const PHONE = { width: 360, height: 740 };
let server;

before(async () => { if (!skip) server = await openServer(); });
after(async () => { if (server) await server.close(); });

async function withBrowser(viewport, fn) {
  const b = await launch(viewport);
  try {
    await fn(await b.page(), b);
    assert.deepEqual(b.errors, [], 'no script errors on the page');
  } finally {
    await b.close();
  }
}

async function openDemo(page) {
  const testDoc = catchTest(page);
  await login(page, server.url, { pupil: PUPIL_WITHOUT_PASSWORD });
  return testDoc;
}

const plain = (html) => String(html).replace(/<[^>]*>/g, '').trim();

test('the matching question offers each item by its own text, and a choice by text is scored right', { skip }, async (t) => {
  if (!server.baseQuestions) { t.skip('no installation to read the answer keys from'); return; }
  const dir = ensureArtifacts();
  await withBrowser(null, async (page) => {
    const doc = withKeys(server, await openDemo(page));
    const at = doc.FQuestions.findIndex((q) => q.FQuestionType === '_Соотв');
    const q = doc.FQuestions[at];
    const left = q.FVariants.filter((v) => v.index === 0);
    const right = q.FVariants.filter((v) => v.index !== 0);
    await goTo(page, at);

    // Every choice under every lettered item is named by the item's text.
    for (const lv of left) {
      const group = page.getByRole('radiogroup', { name: new RegExp(plain(lv.value)) });
      const names = await group.getByRole('radio').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));
      assert.deepEqual(names.sort(), right.map((v) => plain(v.value)).sort(), `choices for ${plain(lv.value)}`);
    }
    // A triangle has 3 corners, a square 4: chosen as a pupil says it.
    await page.getByRole('radiogroup', { name: /Треугольник/ }).getByRole('radio', { name: '3', exact: true }).click();
    await page.getByRole('radiogroup', { name: /Квадрат/ }).getByRole('radio', { name: '4', exact: true }).click();
    assert.equal(await page.getByRole('radiogroup', { name: /Треугольник/ }).getByRole('radio', { checked: true }).getAttribute('aria-label'), '3');
    await page.screenshot({ path: path.join(dir, 'matching-question.png'), fullPage: true });

    // The sequence buttons say which item they move.
    const seqAt = doc.FQuestions.findIndex((x) => x.FQuestionType === '_Послед');
    await goTo(page, seqAt);
    for (const v of doc.FQuestions[seqAt].FVariants) {
      const name = plain(v.value).replace(/\s+/g, ' ');
      assert.equal(await page.getByRole('button', { name: `Ниже: ${name}`, exact: true }).count(), 1, `a button names «${name}»`);
    }

    // Everything else right but one question, to see both marks. The
    // questions come in a random order, so the matching one may be first.
    const wrongAt = at === 0 ? 1 : 0;
    for (let i = 0; i < doc.FQuestions.length; i++) {
      if (i === at) continue;
      await goTo(page, i);
      await answer(page, doc.FQuestions[i], i !== wrongAt);
    }
    await finish(page);

    const cards = page.locator('.res-q');
    assert.equal(await cards.count(), doc.FQuestions.length, 'one card per question');
    const body = await page.locator('body').innerText();
    assert.ok(!body.includes('Ответ пользователя'), 'no "Ответ пользователя"');
    assert.ok(!/\?/.test(await cards.nth(at).innerText()), 'no "?" in the matching card');
    assert.match(await cards.nth(at).innerText(), /Верно/, 'the matching answer chosen by text is right');
    if (server.kind === 'real') {
      // The items' own words, in the order of the question screen.
      assert.match(await cards.nth(at).innerText(), /Ваш ответ:[\s\S]*Треугольник → 3[\s\S]*Квадрат → 4/);
    }
    assert.match(await cards.nth(wrongAt).innerText(), /Неверно/);
    assert.equal(await cards.nth(wrongAt).evaluate((el) => el.classList.contains('res-wrong')), true, 'the wrong answer is marked in colour');
    const colours = await cards.evaluateAll((els) => els.map((e) => getComputedStyle(e).backgroundColor));
    assert.notEqual(colours[wrongAt], colours[at], 'right and wrong cards differ in colour');
    assert.equal(await page.locator('img:not([alt])').count(), 0, 'every picture has a text alternative');
    assert.ok(await page.locator('.res-q img').count() > 0, 'the picture of the demo test is on the page');
    await page.waitForFunction(() => Array.from(document.images).every((img) => img.complete));
    await page.screenshot({ path: path.join(dir, 'result-desktop.png'), fullPage: true });
    await page.setViewportSize(PHONE);
    assert.ok(await page.evaluate(() => document.scrollingElement.scrollWidth <= innerWidth), 'the result fits a phone');
    await page.screenshot({ path: path.join(dir, 'result-phone.png'), fullPage: true });

    await page.getByRole('link', { name: 'На главную' }).click();
    await page.getByRole('heading', { level: 1, name: 'Выберите свой класс' }).waitFor();
  });
});

test('the keyboard: focus on the first answer, one tab stop per matching item, Enter moves on, one h1', { skip }, async () => {
  await withBrowser(null, async (page) => {
    const doc = await openDemo(page);
    assert.equal(await page.locator('h1').count(), 1, 'one h1 on the test page');
    const focused = () => page.evaluate(() => {
      const el = document.activeElement;
      return {
        cls: el.className, inQuestion: !!el.closest('.question'), tag: el.tagName,
        label: el.getAttribute('aria-label'), left: el.getAttribute('data-left'),
      };
    });
    for (let i = 0; i < doc.FQuestions.length; i++) {
      await goTo(page, i);
      const f = await focused();
      assert.ok(f.inQuestion && /choice-input|chip|text-answer|btn-icon/.test(f.cls), `question ${i + 1}: focus on ${f.tag}.${f.cls}`);
    }

    const at = doc.FQuestions.findIndex((q) => q.FQuestionType === '_Соотв');
    await goTo(page, at);
    const stops = await page.locator('.match [role="radiogroup"]').evaluateAll((groups) =>
      groups.map((g) => Array.from(g.querySelectorAll('[role="radio"]')).filter((c) => c.tabIndex === 0).length));
    assert.deepEqual(stops, stops.map(() => 1), 'each item is one tab stop');
    const first = await focused();
    await page.keyboard.press('ArrowRight');
    const second = await focused();
    assert.notEqual(second.label, first.label, 'the arrow moves along the choices');
    assert.equal(await page.locator('.chip[aria-checked="true"]').count(), 0, 'moving chooses nothing');
    await page.keyboard.press('Space');
    assert.equal(await page.locator('.chip[aria-checked="true"]').count(), 1, 'Space chooses');
    await page.keyboard.press('Tab');
    const next = await focused();
    assert.equal(next.cls, 'chip', 'Tab goes to the next item\'s choices');
    assert.notEqual(next.left, second.left, 'Tab leaves the item\'s choices at once');

    const textAt = doc.FQuestions.findIndex((q) => q.FQuestionType === '_Текст');
    await goTo(page, textAt);
    await page.keyboard.type('четыре');
    await page.keyboard.press('Enter');
    if (textAt < doc.FQuestions.length - 1) {
      await page.locator('.q-title', { hasText: `Задание ${textAt + 2} из` }).waitFor();
    } else {
      assert.equal((await focused()).label, null);
      assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Проверить и завершить');
    }
    await page.locator('.save-state', { hasText: 'Ответы сохранены' }).waitFor();
    if (server.savedSheet) {
      const saved = server.savedSheet(doc.FInfo.id_testing);
      assert.equal(saved.answers.find((a) => Number(a.num) === textAt + 1).key, 'четыре', 'Enter saved the typed answer');
    }
    await finish(page);
  });
});

test('on a phone the remaining time stays in sight while the question scrolls', { skip }, async () => {
  await withBrowser(PHONE, async (page) => {
    const doc = await openDemo(page);
    // The longest question: the one with a picture.
    const at = Math.max(0, doc.FQuestions.findIndex((q) => /\[img\]|<img/i.test(q.FQuestion)));
    await goTo(page, at);
    await page.waitForFunction(() => Array.from(document.images).every((img) => img.complete));
    await page.evaluate(() => window.scrollTo(0, document.scrollingElement.scrollHeight));
    const box = await page.evaluate(() => {
      const r = document.querySelector('.timer').getBoundingClientRect();
      return { top: r.top, bottom: r.bottom, scrolled: window.scrollY, height: innerHeight };
    });
    assert.ok(box.scrolled > 0, 'the page did scroll');
    assert.ok(box.top >= 0 && box.bottom <= box.height, `the timer is on screen: ${JSON.stringify(box)}`);
    await finish(page);
  });
});

test('warnings at 5 and at 1 minute are announced, and the result page says that time ran out', { skip }, async () => {
  const dir = ensureArtifacts();
  await withBrowser(null, async (page) => {
    await page.clock.install();
    const doc = await openDemo(page);
    const limit = Number(doc.FInfo.time_limit);
    assert.ok(limit > 300, 'the demo test runs longer than 5 minutes');
    // An alert region that is there from the start, so that screen readers
    // announce what is put into it.
    assert.equal(await page.locator('.test-head [role="alert"]').textContent(), '', 'no warning at the start');
    const warning = page.getByRole('alert');
    await page.clock.fastForward((limit - 299) * 1000);
    await page.locator('.time-warning', { hasText: 'до конца теста 5 минут' }).waitFor();
    assert.match(await warning.innerText(), /5 минут/);
    await page.screenshot({ path: path.join(dir, 'time-warning.png') });
    await page.clock.fastForward(240 * 1000);
    await page.locator('.time-warning', { hasText: 'до конца теста 1 минута' }).waitFor();
    await page.clock.fastForward(62 * 1000);
    await page.waitForURL(RESULT_PAGE, { timeout: 30000 });
    await page.getByText('Время вышло', { exact: false }).waitFor();
    assert.ok(await page.getByText('Время вышло', { exact: false }).isVisible());
  });
});

test('finishing without the network waits for it and then submits', { skip }, async () => {
  await withBrowser(null, async (page, b) => {
    const doc = await openDemo(page);
    await goTo(page, doc.FQuestions.findIndex((q) => q.FQuestionType === '_Один'));
    await page.locator('.choice-input').first().check();
    await page.locator('.save-state', { hasText: 'Ответы сохранены' }).waitFor();
    await b.context.setOffline(true);
    await page.getByRole('button', { name: 'Завершить тест' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Завершить', exact: true }).click();
    const notice = page.locator('.notice');
    await notice.filter({ hasText: 'Тест ещё не завершён' }).waitFor();
    await page.waitForTimeout(2500);
    assert.match(await notice.innerText(), /Тест ещё не завершён/, 'the pupil is told the test waits for the server');
    assert.equal(await page.locator('.choice-input:not([disabled])').count(), 0, 'answers are closed while it waits');
    await b.context.setOffline(false);
    await page.waitForURL(RESULT_PAGE, { timeout: 30000 });
    assert.equal(await page.locator('.res-q').count(), doc.FQuestions.length);
  });
});
