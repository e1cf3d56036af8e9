// Marking a question to come back to, taking back a chosen answer, and the
// finish dialog that says what is open or marked and leads back to it: on a
// desktop and on a phone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import {
  chromiumAvailable, withBrowser, openServer, login, catchTest, goTo, finish, ensureArtifacts, PUPIL_WITHOUT_PASSWORD,
} from './harness.mjs';

const skip = chromiumAvailable() ? false : 'chromium is not installed';
let server;

before(async () => { if (!skip) server = await openServer(); });
after(async () => { if (server) await server.close(); });

const VIEWPORTS = [['desktop', null], ['phone', { width: 360, height: 740 }]];

const navLabel = (page, i) => page.locator('.nav-btn').nth(i).getAttribute('aria-label');

for (const [device, viewport] of VIEWPORTS) {
  test(`${device}: a marked question shows in the question bar, a single answer can be cleared, the finish dialog leads back`, { skip }, async () => {
    const dir = ensureArtifacts();
    await withBrowser(viewport, async (page) => {
      const sent = catchTest(page);
      await login(page, server.url, { pupil: PUPIL_WITHOUT_PASSWORD });
      const doc = await sent;
      const total = doc.FQuestions.length;
      const oneAt = doc.FQuestions.findIndex((q) => q.FQuestionType === '_Один');
      const textAt = doc.FQuestions.findIndex((q) => q.FQuestionType === '_Текст');
      const otherAt = [...Array(total).keys()].find((i) => i !== oneAt && i !== textAt);

      // A chosen single answer is taken back, on the screen and on the server.
      await goTo(page, oneAt);
      const clear = page.getByRole('button', { name: 'Очистить ответ' });
      assert.equal(await clear.isVisible(), false, 'nothing to clear before a choice');
      await page.locator('.choice-input').nth(1).check();
      assert.equal(await navLabel(page, oneAt), `Задание ${oneAt + 1}: есть ответ`);
      await clear.click();
      assert.equal(await page.locator('.choice-input:checked').count(), 0, 'no choice left');
      assert.equal(await clear.isVisible(), false, 'nothing more to clear');
      assert.equal(await navLabel(page, oneAt), `Задание ${oneAt + 1}: нет ответа`);
      await page.locator('.save-state', { hasText: 'Ответы сохранены' }).waitFor();
      if (server.savedSheet) {
        const saved = server.savedSheet(doc.FInfo.id_testing);
        assert.equal(saved.answers.find((a) => Number(a.num) === oneAt + 1).key, '', 'the server holds no answer for it');
      }

      // Two questions marked: the button says so, the question bar shows it.
      const flag = page.getByRole('button', { name: 'Отметить' });
      await flag.click();
      assert.equal(await flag.getAttribute('aria-pressed'), 'true');
      await goTo(page, otherAt);
      assert.equal(await flag.getAttribute('aria-pressed'), 'false', 'a mark belongs to its question');
      await flag.click();
      await goTo(page, textAt);
      await page.locator('.text-answer').fill('ответ');
      await goTo(page, otherAt);
      for (const i of [oneAt, otherAt]) {
        assert.match(await navLabel(page, i), /, отмечено$/, `question ${i + 1} is announced as marked`);
        assert.ok(await page.locator('.nav-btn').nth(i).locator('.nav-flag').isVisible(), `question ${i + 1} shows its flag`);
      }
      assert.equal(await page.locator('.nav-btn.flagged').count(), 2, 'only the marked ones');
      await page.screenshot({ path: path.join(dir, `flagged-question-${device}.png`) });

      // The marks stay after a reload.
      await page.locator('.save-state', { hasText: 'Ответы сохранены' }).waitFor();
      await page.reload();
      await page.locator('.test .question').waitFor();
      assert.deepEqual(await page.locator('.nav-btn.flagged').evaluateAll((els) => els.map((e) => e.textContent.replace(/\D/g, ''))),
        [oneAt, otherAt].sort((a, b) => a - b).map((i) => String(i + 1)));

      // The finish dialog counts both and leads to each.
      await page.getByRole('button', { name: 'Завершить тест' }).click();
      const dialog = page.getByRole('dialog', { name: 'Завершить тест?' });
      const open = total - 1;  // only the typed answer is given
      assert.match(await dialog.innerText(), new RegExp(`Без ответа осталось ${open} задани[еяй]+ из ${total}\\. Отмечено: 2 задания\\.`));
      const numbers = (group) => dialog.getByRole('group', { name: group }).getByRole('button')
        .evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));
      assert.deepEqual(await numbers('Без ответа:'),
        [...Array(total).keys()].filter((i) => i !== textAt).map((i) => `Перейти к заданию ${i + 1}`));
      assert.deepEqual(await numbers('Отмечены:'), [oneAt, otherAt].sort((a, b) => a - b).map((i) => `Перейти к заданию ${i + 1}`));
      assert.ok(await page.evaluate(() => document.scrollingElement.scrollWidth <= innerWidth), 'the dialog fits the screen');
      await page.screenshot({ path: path.join(dir, `finish-dialog-${device}.png`) });
      await dialog.getByRole('group', { name: 'Отмечены:' }).getByRole('button', { name: `Перейти к заданию ${otherAt + 1}` }).click();
      await page.locator('.q-title', { hasText: `Задание ${otherAt + 1} из` }).waitFor();
      assert.equal(await page.getByRole('dialog').count(), 0, 'the dialog is closed');

      // Unmarked again, it is gone from the bar and from the dialog.
      await flag.click();
      assert.equal(await flag.getAttribute('aria-pressed'), 'false');
      assert.match(await navLabel(page, otherAt), /нет ответа$/);
      await page.getByRole('button', { name: 'Завершить тест' }).click();
      assert.match(await dialog.innerText(), /Отмечено: 1 задание\./);
      await dialog.getByRole('button', { name: 'Вернуться к тесту' }).click();
      await finish(page);
    });
  });
}
