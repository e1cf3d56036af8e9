// The page shows a sequence's items and a matching question's columns in
// the order the server sent them, which the server chose for this pupil:
// even when that order is the right one, and again after a reload.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  chromiumAvailable, withBrowser, openServer, login, goTo, finish, withKeys, PUPIL_WITHOUT_PASSWORD,
} from './harness.mjs';

const skip = chromiumAvailable() ? false : 'chromium is not installed';
let server;

before(async () => { if (!skip) server = await openServer(); });
after(async () => { if (server) await server.close(); });

const ids = (vs) => vs.map((v) => Number(v.id));

test('sequence and matching questions appear in the order the server sent, the right order included', { skip }, async (t) => {
  if (!server.baseQuestions) { t.skip('no installation to read the answer keys from'); return; }
  await withBrowser(null, async (page) => {
    // The reply on its way to the page: the sequence in its right order, the
    // matching question's columns each turned round.
    let sent = null;
    await page.route(/\/gettest\.jsn/, async (route) => {
      const res = await route.fetch();
      const doc = JSON.parse((await res.text()).replace(/^\uFEFF/, ''));
      const keyed = withKeys(server, doc);
      doc.FQuestions.forEach((q, i) => {
        if (q.FQuestionType === '_Послед') {
          const right = keyed.FQuestions[i].FKey.split(',').filter(Boolean).map(Number);
          q.FVariants = right.map((id) => q.FVariants.find((v) => Number(v.id) === id));
        } else if (q.FQuestionType === '_Соотв') {
          q.FVariants = q.FVariants.slice().reverse();
        }
      });
      sent = doc;
      await route.fulfill({ response: res, body: JSON.stringify(doc) });
    });
    await login(page, server.url, { pupil: PUPIL_WITHOUT_PASSWORD });
    const seqAt = sent.FQuestions.findIndex((q) => q.FQuestionType === '_Послед');
    const matchAt = sent.FQuestions.findIndex((q) => q.FQuestionType === '_Соотв');
    const seq = sent.FQuestions[seqAt];
    const match = sent.FQuestions[matchAt];

    const shown = async () => {
      await goTo(page, seqAt);
      const order = await page.locator('.seq-item').evaluateAll((els) => els.map((e) => Number(e.dataset.id)));
      const accept = await page.getByRole('button', { name: 'Оставить такой порядок' }).isVisible();
      await goTo(page, matchAt);
      const rows = await page.locator('.match-row').evaluateAll((els) => els.map((row) => ({
        left: Number(row.querySelector('.chip').dataset.left),
        right: Array.from(row.querySelectorAll('.chip')).map((c) => Number(c.dataset.right)),
      })));
      return { order, accept, rows };
    };
    const want = {
      order: ids(seq.FVariants),
      accept: true,
      rows: ids(match.FVariants.filter((v) => Number(v.index) === 0)).map((left) => ({
        left, right: ids(match.FVariants.filter((v) => Number(v.index) !== 0)),
      })),
    };
    assert.deepEqual(await shown(), want, 'as sent, and the sequence not yet taken as an answer');
    await page.reload();
    await page.locator('.test .question').waitFor();
    assert.deepEqual(await shown(), want, 'the same after a reload');

    // Kept as it stands, the right order is the pupil's answer.
    await goTo(page, seqAt);
    await page.getByRole('button', { name: 'Оставить такой порядок' }).click();
    assert.match(await page.locator('.nav-btn').nth(seqAt).getAttribute('aria-label'), /есть ответ/);
    await page.unrouteAll();
    await finish(page);
    assert.match(await page.locator('.res-q').nth(seqAt).innerText(), /Верно/);
  });
});
