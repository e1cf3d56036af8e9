// The pupil's way through the client against a running server: the mock by
// default, the real kvxServer when LUMORA_URL or KVX_SERVER is given.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  chromiumAvailable, launch, openServer, login, catchTest, goTo, answer, finish, scores, withKeys,
  PASSWORD, PUPIL_WITH_PASSWORD, PUPIL_WITHOUT_PASSWORD, ensureArtifacts,
} from './harness.mjs';

const skip = chromiumAvailable() ? false : 'chromium is not installed';
let server;

before(async () => { if (!skip) server = await openServer(); });
after(async () => { if (server) await server.close(); });

async function withBrowser(viewport, fn) {
  const b = await launch(viewport);
  try {
    const page = await b.page();
    await fn(page, b);
    assert.deepEqual(b.errors, [], 'no script errors on the page');
  } finally {
    await b.close();
  }
}

test('a wrong password is refused and the right one lets the pupil in', { skip }, async () => {
  await withBrowser(null, async (page) => {
    await login(page, server.url, { pupil: PUPIL_WITH_PASSWORD, password: 'неверно', expectRefused: true });
    await page.getByText('Неверный пароль').waitFor();
    assert.equal(await page.getByText('Выберите тест', { exact: false }).count(), 0);
    const sheet = catchTest(page);
    await page.locator('#password').fill(PASSWORD);
    await page.getByRole('button', { name: 'Войти' }).click();
    await page.getByRole('button', { name: /Демонстрационный тест|задани/ }).first().click();
    await page.locator('.test .question').waitFor();
    assert.ok((await sheet).FQuestions.length > 0);
    await finish(page);
  });
});

for (const right of [true, false]) {
  test(`every kind: ${right ? 'right answers give full points' : 'wrong answers give 0'} on the result page`, { skip }, async (t) => {
    if (!server.baseQuestions) { t.skip('no installation to read the answer keys from'); return; }
    await withBrowser(null, async (page) => {
      const testDoc = catchTest(page);
      await login(page, server.url, { pupil: PUPIL_WITHOUT_PASSWORD });
      const doc = await testDoc;
      const kinds = new Set(doc.FQuestions.map((q) => q.FQuestionType));
      assert.deepEqual([...kinds].sort(), ['_Один', '_Несколько', '_Послед', '_Соотв', '_Текст'].sort(), 'the demo test has every kind');
      for (const q of doc.FQuestions) {
        assert.equal(q.FKey, '', `${q.FQuestionType}: no key reaches the page`);
        if (q.FQuestionType === '_Текст') assert.ok(q.FVariants.every((v) => v.value === ''), 'no expected text reaches the page');
      }
      const keyed = withKeys(server, doc);
      for (let i = 0; i < keyed.FQuestions.length; i++) {
        await goTo(page, i);
        await answer(page, keyed.FQuestions[i], right);
        await page.locator('.nav-btn.answered').nth(i).waitFor();
      }
      await finish(page);
      const got = await scores(page);
      assert.equal(got.length, doc.FQuestions.length, 'one score line per question');
      doc.FQuestions.forEach((q, i) => {
        const [points, max] = got[i];
        assert.ok(max > 0, `question ${i + 1} is worth points`);
        assert.equal(points, right ? max : 0, `${q.FQuestionType}: ${points} of ${max}`);
      });
    });
  });
}

test('a question text holding a script or an event attribute shows as text and runs nothing', { skip }, async () => {
  const hostile = '<script>window.__ran = 1</script>Текст <b onmouseover="window.__ran = 2">жирный</b> ' +
    '<img src="x" onerror="window.__ran = 3"><img src="/images/none.jpg" onerror="window.__ran = 4">' +
    '<a href="javascript:window.__ran = 5">ссылка</a>';
  const hostileValue = (value) => `<img src=x onerror="window.__ran = 6">${value}`;
  await withBrowser(null, async (page) => {
    let testName;
    if (server.installTest) {
      // A server of our own: the hostile text goes in as a real base and test.
      testName = 'Опасный текст';
      await server.installTest({
        FInfo: { author: 'Lumora', id: 4600000000099001, id_test: 0, id_testing: 0, lang: 0, password: '', srs: 0,
          subject: 'Проверка', theme: 'Опасный текст', time_limit: 0, time_start: 0, userdata: '', version: 1 },
        FQuestions: [{ FBall: 1, FBaseID: 0, FKey: '11,', FQuestion: hostile, FQuestionID: 4600000000099002, FQuestionType: '_Один',
          FVariants: [{ id: 11, index: 0, value: hostileValue('да') }, { id: 12, index: 0, value: hostileValue('нет') }] }],
      }, testName);
    } else {
      // Otherwise it is put into the server's reply on its way to the page.
      await page.route(/\/gettest\.jsn/, async (route) => {
        const res = await route.fetch();
        const doc = JSON.parse((await res.text()).replace(/^\uFEFF/, ''));
        doc.FQuestions[0].FQuestion = hostile;
        for (const v of doc.FQuestions[0].FVariants) v.value = hostileValue(v.value);
        await route.fulfill({ response: res, body: JSON.stringify(doc) });
      });
    }
    const testDoc = catchTest(page);
    await login(page, server.url, { pupil: PUPIL_WITHOUT_PASSWORD, test: testName });
    assert.equal((await testDoc).FQuestions[0].FQuestion, hostile, 'the hostile text came from the server as it is');
    await goTo(page, 0);
    const text = page.locator('.q-text');
    await text.hover();
    await page.waitForTimeout(300);
    assert.equal(await page.evaluate(() => window.__ran), undefined, 'nothing ran');
    const shown = await text.innerText();
    assert.ok(shown.includes('<script>window.__ran = 1</script>'), shown);
    assert.ok(shown.includes('<b onmouseover="window.__ran = 2">жирный</b>'), shown);
    assert.ok(shown.includes('<a href="javascript:window.__ran = 5">ссылка</a>'), shown);
    const bad = await page.locator('.question').evaluate((el) => Array.from(el.querySelectorAll('*')).filter((e) =>
      ['SCRIPT', 'A', 'IFRAME'].includes(e.tagName) || Array.from(e.attributes).some((a) => a.name.startsWith('on'))).length);
    assert.equal(bad, 0, 'no script, link or event attribute in the page');
    assert.equal(await page.locator('.q-text img').count(), 1, 'only the picture from /images/ is shown');
    await page.unrouteAll();
    await finish(page);
  });
});

test('a table in a question reaches the pupil as a table, without attributes it must not carry', { skip }, async () => {
  const rows = [['Вещество', 'Формула', 'M, г/моль', 'Класс'], ['Вода', 'H<sub>2</sub>O', '18', 'оксид'],
    ['Серная кислота', 'H<sub>2</sub>SO<sub>4</sub>', '98', 'кислота']];
  const table = '<table onclick="window.__ran = 1"><tr><th>' + rows[0].join('</th><th>') + '</th></tr>' +
    rows.slice(1).map((r) => '<tr><td style="color:red">' + r.join('</td><td>') + '</td></tr>').join('') + '</table>';
  const question = 'Какое вещество в таблице имеет молярную массу 98 г/моль? (x<sup>2</sup> + y<sup>2</sup> = r<sup>2</sup>)' + table;
  await withBrowser(null, async (page) => {
    let testName;
    if (server.installTest) {
      testName = 'Таблица в вопросе';
      await server.installTest({
        FInfo: { author: 'Lumora', id: 4600000000099101, id_test: 0, id_testing: 0, lang: 0, password: '', srs: 0,
          subject: 'Проверка', theme: testName, time_limit: 0, time_start: 0, userdata: '', version: 1 },
        FQuestions: [{ FBall: 1, FBaseID: 0, FKey: '12,', FQuestion: question, FQuestionID: 4600000000099102, FQuestionType: '_Один',
          FVariants: [{ id: 11, index: 0, value: 'вода' }, { id: 12, index: 0, value: 'серная кислота' }] }],
      }, testName);
    } else {
      await page.route(/\/gettest\.jsn/, async (route) => {
        const res = await route.fetch();
        const doc = JSON.parse((await res.text()).replace(/^\uFEFF/, ''));
        doc.FQuestions[0].FQuestion = question;
        await route.fulfill({ response: res, body: JSON.stringify(doc) });
      });
    }
    await login(page, server.url, { pupil: PUPIL_WITHOUT_PASSWORD, test: testName });
    await goTo(page, 0);
    const shown = page.locator('.q-text table');
    assert.equal(await shown.count(), 1, 'one table');
    const cells = await shown.evaluate((t) => Array.from(t.rows).map((r) => Array.from(r.cells).map((c) => c.tagName)));
    assert.deepEqual(cells, [['TH', 'TH', 'TH', 'TH'], ['TD', 'TD', 'TD', 'TD'], ['TD', 'TD', 'TD', 'TD']]);
    assert.equal(await shown.locator('td').nth(1).innerHTML(), 'H<sub>2</sub>O');
    const attributes = await shown.evaluate((t) => [t, ...t.querySelectorAll('*')].flatMap((e) => Array.from(e.attributes).map((a) => a.name)));
    assert.deepEqual(attributes, ['class'], 'only the page\'s own class on the table');
    await shown.click();
    assert.equal(await page.evaluate(() => window.__ran), undefined, 'nothing ran');
    await page.locator('.question').screenshot({ path: path.join(ensureArtifacts(), 'question-with-table.png') });
    await page.unrouteAll();
    await finish(page);
    // The result page shows the question with its table too (the mock's
    // result page knows only its own questions).
    const onResult = page.locator('.res-text table');
    if (server.installTest) {
      assert.equal(await onResult.count(), 1, 'the result page shows the table');
      assert.equal(await onResult.locator('tr').count(), 3);
    }
  });
});

// A formula drawn at twice its size (made by the converter from
// tests/converter/fixtures/formula) is shown at half its pixels: sharp on a
// dense screen, at the size of the text around it.
test('a double-size formula picture is shown at half its pixels', { skip }, async () => {
  const picture = fs.readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), 'fixtures', 'formula-2x.png'));
  const question = 'Решите уравнение [img]formula-2x.emf[/img] относительно x.';
  await withBrowser({ width: 900, height: 700 }, async (page) => {
    await page.route(/\/images\/formula-2x\.emf\.jpg$/, (route) => route.fulfill({ contentType: 'image/png', body: picture }));
    let testName;
    if (server.installTest) {
      testName = 'Формула в вопросе';
      await server.installTest({
        FInfo: { author: 'Lumora', id: 4600000000099201, id_test: 0, id_testing: 0, lang: 0, password: '', srs: 0,
          subject: 'Проверка', theme: testName, time_limit: 0, time_start: 0, userdata: '', version: 1 },
        FQuestions: [{ FBall: 1, FBaseID: 0, FKey: '12,', FQuestion: question, FQuestionID: 4600000000099202, FQuestionType: '_Один',
          FVariants: [{ id: 11, index: 0, value: 'x = 1' }, { id: 12, index: 0, value: 'x = 2' }] }],
      }, testName, { 'formula-2x.emf': picture });
    } else {
      await page.route(/\/gettest\.jsn/, async (route) => {
        const res = await route.fetch();
        const doc = JSON.parse((await res.text()).replace(/^\uFEFF/, ''));
        doc.FQuestions[0].FQuestion = question.replace('[img]formula-2x.emf[/img]',
          '<img src="/images/formula-2x.emf.jpg"  style="vertical-align: middle"/>');
        await route.fulfill({ response: res, body: JSON.stringify(doc) });
      });
    }
    await login(page, server.url, { pupil: PUPIL_WITHOUT_PASSWORD, test: testName });
    await goTo(page, 0);
    const img = page.locator('.q-text img');
    await img.waitFor();
    await page.waitForFunction(() => { const i = document.querySelector('.q-text img'); return i && i.complete && i.width > 0 && i.naturalWidth > 0; });
    const sizes = await img.evaluate((i) => ({ natural: [i.naturalWidth, i.naturalHeight], shown: [i.getBoundingClientRect().width, i.getBoundingClientRect().height] }));
    assert.deepEqual(sizes.natural, [98, 84]);
    assert.deepEqual(sizes.shown, [49, 42]);
    await page.locator('.question').screenshot({ path: path.join(ensureArtifacts(), 'question-with-formula.png') });
    await page.unrouteAll();
    await finish(page);
  });
});
