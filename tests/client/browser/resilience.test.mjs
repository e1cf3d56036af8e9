// Answers must never be lost: a reload, a server that goes away for a while,
// the time running out. And the test must fit a phone's screen.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import {
  chromiumAvailable, launch, openServer, login, catchTest, goTo, answer, finish, scores, ensureArtifacts, withKeys, RESULT_PAGE,
  PUPIL_WITHOUT_PASSWORD, PUPIL_WITH_PASSWORD, PASSWORD,
} from './harness.mjs';

const skip = chromiumAvailable() ? false : 'chromium is not installed';
let server;

before(async () => { if (!skip) server = await openServer(); });
after(async () => { if (server) await server.close(); });

const remainingSeconds = async (page) => {
  const text = await page.locator('.timer').innerText();
  const parts = text.match(/(\d+):(\d+)(?::(\d+))?/).slice(1).filter(Boolean).map(Number);
  return parts.reduce((acc, n) => acc * 60 + n, 0);
};

// What the controls show for each question: the answered state the pupil sees.
async function shownAnswers(page, count) {
  const out = [];
  for (let i = 0; i < count; i++) {
    await goTo(page, i);
    out.push(await page.locator('.question').evaluate((el) => ({
      checked: Array.from(el.querySelectorAll('.choice-input:checked')).map((x) => x.value),
      chips: Array.from(el.querySelectorAll('.chip[aria-checked="true"]')).map((x) => `${x.dataset.left}=${x.dataset.right}`),
      order: Array.from(el.querySelectorAll('.seq-item')).map((x) => x.dataset.id),
      text: el.querySelector('.text-answer') ? el.querySelector('.text-answer').value : null,
    })));
  }
  return out;
}

async function withBrowser(viewport, fn) {
  const b = await launch(viewport);
  try {
    await fn(await b.page(), b);
    assert.deepEqual(b.errors, [], 'no script errors on the page');
  } finally {
    await b.close();
  }
}

test('a reload in the middle keeps every answer and the remaining time', { skip }, async (t) => {
  if (!server.baseQuestions) { t.skip('no installation to read the answer keys from'); return; }
  await withBrowser(null, async (page) => {
    const testDoc = catchTest(page);
    await login(page, server.url, { pupil: PUPIL_WITHOUT_PASSWORD });
    const doc = withKeys(server, await testDoc);
    for (let i = 0; i < doc.FQuestions.length; i++) {
      await goTo(page, i);
      await answer(page, doc.FQuestions[i], i % 2 === 0);
    }
    const textAt = doc.FQuestions.findIndex((q) => q.FQuestionType === '_Текст');
    await goTo(page, textAt);
    await page.locator('.text-answer').fill('сначала');
    await page.locator('.save-state', { hasText: 'Ответы сохранены' }).waitFor();
    const before = await shownAnswers(page, doc.FQuestions.length);
    // A last change and at once a reload, before the delayed save can leave:
    // the local copy must carry it, and win over the server's older copy.
    await goTo(page, textAt);
    await page.locator('.text-answer').fill('потом');
    before[textAt].text = 'потом';
    const leftBefore = await remainingSeconds(page);
    await page.reload();
    await page.locator('.test .question').waitFor();
    const leftAfter = await remainingSeconds(page);
    assert.equal(await page.locator('.nav-btn.answered').count(), doc.FQuestions.length, 'every question still answered');
    assert.deepEqual(await shownAnswers(page, doc.FQuestions.length), before);
    assert.ok(leftAfter <= leftBefore && leftAfter >= leftBefore - 20, `remaining ${leftBefore} s before, ${leftAfter} s after`);
    await finish(page);
  });
});

test('answers given while the server is away reach it when it is back', { skip }, async (t) => {
  if (!server.baseQuestions) { t.skip('no installation to read the answer keys from'); return; }
  if (!server.canStop) { t.skip('the server cannot be stopped from here'); return; }
  await withBrowser(null, async (page) => {
    const testDoc = catchTest(page);
    await login(page, server.url, { pupil: PUPIL_WITH_PASSWORD, password: PASSWORD });
    const doc = withKeys(server, await testDoc);
    const idTesting = doc.FInfo.id_testing;
    await goTo(page, 0);
    await answer(page, doc.FQuestions[0], true);
    await page.locator('.save-state', { hasText: 'Ответы сохранены' }).waitFor();

    await server.stop();
    for (let i = 1; i < doc.FQuestions.length; i++) {
      await goTo(page, i);
      await answer(page, doc.FQuestions[i], true);
    }
    await page.locator('.notice', { hasText: 'Нет связи с сервером' }).waitFor({ timeout: 15000 });
    await server.start();
    await page.locator('.notice', { hasText: 'Связь с сервером восстановлена' }).waitFor({ timeout: 45000 });

    if (server.savedSheet) {
      const saved = server.savedSheet(idTesting);
      assert.ok(saved, 'the server kept the answers');
      const byNum = new Map(saved.answers.map((a) => [Number(a.num), a.key]));
      for (let i = 0; i < doc.FQuestions.length; i++) {
        assert.ok(byNum.get(i + 1), `answer ${i + 1} reached the server`);
      }
    }
    await finish(page);
    const got = await scores(page);
    assert.deepEqual(got.map(([p]) => p), got.map(([, m]) => m), 'all answers counted right');
  });
});

test('when the time runs out the answers are submitted without asking', { skip }, async (t) => {
  if (!server.baseQuestions) { t.skip('no installation to read the answer keys from'); return; }
  await withBrowser(null, async (page) => {
    await page.clock.install();
    const testDoc = catchTest(page);
    await login(page, server.url, { pupil: PUPIL_WITHOUT_PASSWORD });
    const doc = withKeys(server, await testDoc);
    assert.ok(doc.FInfo.time_limit > 0, 'the test has a time limit');
    await goTo(page, 0);
    await answer(page, doc.FQuestions[0], true);
    await page.clock.fastForward((doc.FInfo.time_limit + 2) * 1000);
    await page.waitForURL(RESULT_PAGE, { timeout: 30000 });
    const got = await scores(page);
    assert.equal(got.length, doc.FQuestions.length);
    assert.equal(got[0][0], got[0][1], 'the answer given before the end was counted');
    assert.equal(await page.getByRole('dialog').count(), 0, 'no question was asked');
  });
});

test('a phone-sized screen shows every question and its controls without sideways scrolling', { skip }, async () => {
  const dir = ensureArtifacts();
  await withBrowser({ width: 360, height: 740 }, async (page) => {
    const testDoc = catchTest(page);
    await login(page, server.url, { pupil: PUPIL_WITHOUT_PASSWORD });
    const doc = await testDoc;
    for (let i = 0; i < doc.FQuestions.length; i++) {
      await goTo(page, i);
      await page.waitForFunction(() => Array.from(document.images).every((img) => img.complete));
      const fit = await page.evaluate(() => ({
        scroll: document.scrollingElement.scrollWidth,
        width: innerWidth,
        outside: Array.from(document.querySelectorAll('.question *, .test-head *, .q-nav *'))
          .filter((el) => el.getClientRects().length)
          .map((el) => [el.className || el.tagName, el.getBoundingClientRect()])
          .filter(([, r]) => r.left < -0.5 || r.right > innerWidth + 0.5)
          .map(([name]) => name),
      }));
      assert.ok(fit.scroll <= fit.width, `question ${i + 1}: page ${fit.scroll} px wide on a ${fit.width} px screen`);
      assert.deepEqual(fit.outside, [], `question ${i + 1}: everything inside the screen`);
      await page.screenshot({ path: path.join(dir, `phone-${doc.FQuestions[i].FQuestionType.slice(1)}.png`), fullPage: true });
    }
    await finish(page);
    await page.screenshot({ path: path.join(dir, 'phone-result.png'), fullPage: true });
  });
});
