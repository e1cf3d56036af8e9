// Shared set-up of the browser tests: Debian's chromium through
// playwright-core, and the server under test. LUMORA_URL names a running
// server; with KVX_SERVER (the kvxServer program) and LUMORA_ROOT (a demo
// installation) the tests start that server themselves, each file in its own
// copy of the installation, and can also stop it or add tests to it.
// Without either, the mock server in tests/client stands in.
import { execFileSync, spawn } from 'node:child_process';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import net from 'node:net';
import { chromium } from 'playwright-core';
import { createMock, DEMO_PASSWORD } from '../mock-server.mjs';

export const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium';
export const ARTIFACTS = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../../build/artifacts');
export const PASSWORD = process.env.LUMORA_PASSWORD || DEMO_PASSWORD;
export const CLASS_NAME = process.env.LUMORA_CLASS || '7А';
export const PUPIL_WITH_PASSWORD = process.env.LUMORA_PUPIL_PASS || 'Иванов Иван';
export const PUPIL_WITHOUT_PASSWORD = process.env.LUMORA_PUPIL || 'Петрова Мария';
export const TEST_NAME = process.env.LUMORA_TEST || 'Демонстрационный тест';

export function chromiumAvailable() {
  return fs.existsSync(CHROMIUM);
}

// A fresh browser with a new empty profile; one per test, so that nothing
// kept by one test (local copies of answers) reaches another.
export async function launch(viewport) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'lumora-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: viewport || { width: 1280, height: 800 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const errors = [];
  context.on('weberror', (e) => errors.push(String(e.error())));
  return {
    context,
    errors,
    async page() {
      const existing = context.pages();
      return existing.length ? existing[0] : context.newPage();
    },
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// fn(page, browser) in a fresh browser, which must end with no script error.
export async function withBrowser(viewport, fn) {
  const b = await launch(viewport);
  try {
    await fn(await b.page(), b);
    assert.deepEqual(b.errors, [], 'no script errors on the page');
  } finally {
    await b.close();
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

async function waitForHttp(url, ms) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    try { const r = await fetch(url); if (r.ok) return; } catch (e) { /* not up yet */ }
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error(`server did not answer at ${url}`);
}

// The base documents behind a personal test, with their keys, read from the
// installation with kvxbase: the test reply itself carries no keys.
const kvxbase = () => process.env.KVX_BASE || path.join(process.env.LUMORA_ROOT, 'bin', 'kvxbase');

function basesReader(root) {
  const tool = kvxbase();
  return (doc) => {
    const ids = [...new Set(doc.FQuestions.map((q) => String(q.FBaseID)))];
    return ids.flatMap((id) => {
      const out = execFileSync(tool, ['json', path.join(root, 'bases', `${id}.jsc`)], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
      return JSON.parse(out.replace(/^\uFEFF/, '')).FQuestions;
    });
  };
}

// The real kvxServer, started and stopped by the tests, in its own copy of
// the demo installation: every caller starts from the same catalogue, and
// one that stops its server disturbs no other.
async function realServer() {
  const source = process.env.LUMORA_ROOT;
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'lumora-root-'));
  // The programs stay where they are; a lock file belongs to a running server.
  const skip = new Set(['kvxServer', 'kvxServer.exe', 'kvxbase', 'kvxServer.lock'].map((f) => path.join(source, 'bin', f)));
  fs.cpSync(source, root, { recursive: true, filter: (f) => !skip.has(f) });
  const port = await freePort();
  const log = path.join(root, 'server.log');
  let child = null;
  const ctl = {
    kind: 'real',
    canStop: true,
    root,
    url: `http://127.0.0.1:${port}`,
    baseQuestions: basesReader(root),
    async start() {
      const out = fs.openSync(log, 'a');
      child = spawn(process.env.KVX_SERVER, ['--headless', '--root', root, '--port', String(port)], { stdio: ['ignore', out, out] });
      fs.closeSync(out);
      const exited = new Promise((resolve, reject) => child.once('exit', (code) => reject(new Error(`kvxServer ended (${code}): ${fs.readFileSync(log, 'utf8').slice(-2000)}`))));
      exited.catch(() => {});
      await Promise.race([waitForHttp(`${ctl.url}/getgroups.jsn`, 20000), exited]);
    },
    async stop() {
      if (!child) return;
      const c = child; child = null;
      if (c.exitCode !== null || c.signalCode !== null) return;
      await new Promise((resolve) => {
        const hard = setTimeout(() => c.kill('SIGKILL'), 10000);
        c.once('exit', () => { clearTimeout(hard); resolve(); });
        c.kill('SIGTERM');
      });
    },
    // Installs a base document and a test of all its questions the way the
    // administrator's program does: upload, install, then the catalogue rows.
    // pictures: the files its [img] tags name, by name.
    async installTest(baseDoc, subject, pictures = {}) {
      const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lumora-base-'));
      try {
        const name = `${baseDoc.FInfo.id}.packbase`;
        fs.writeFileSync(path.join(dir, 'doc.json'), JSON.stringify(baseDoc));
        const pictureDir = path.join(dir, String(baseDoc.FInfo.id));
        for (const [file, bytes] of Object.entries(pictures)) {
          fs.mkdirSync(pictureDir, { recursive: true });
          fs.writeFileSync(path.join(pictureDir, file), bytes);
        }
        execFileSync(kvxbase(), ['make', path.join(dir, 'doc.json'), path.join(dir, name)], { stdio: 'ignore' });
        const form = new FormData();
        form.append('file', new Blob([fs.readFileSync(path.join(dir, name))]), name);
        const text = async (res) => (await res.text()).replace(/^\uFEFF/, '').trim();
        assert.equal(await text(await fetch(`${ctl.url}/uploadfile.cmd?filename=${name}`, { method: 'POST', body: form })), 'OK', 'base uploaded');
        assert.equal(await text(await fetch(`${ctl.url}/installbase.cmd?filename=${name}`)), 'OK', 'base installed');
        const action = async (table, act, data) => {
          const q = new URLSearchParams({ table, action: act, id: '', code: '0', data: data ? JSON.stringify([data]) : '' });
          const reply = await text(await fetch(`${ctl.url}/action.cmd?${q}`));
          const at = reply.indexOf('\r\n');
          return { info: JSON.parse(at < 0 ? reply : reply.slice(0, at)), payload: at < 0 ? '' : reply.slice(at + 2) };
        };
        const newId = ({ info }) => { assert.match(info.data, /^OK \d+$/, JSON.stringify(info)); return info.data.slice(3); };
        const bases = JSON.parse((await action('bases', 'select')).payload);
        const row = bases.find((b) => b.id_file === String(baseDoc.FInfo.id));
        assert.ok(row, 'the base is listed');
        const idTest = newId(await action('tests', 'insert',
          { subject, time_limit: '20', shuffle: '0', show_questions: '1', show_answers: '1', enable: '1' }));
        newId(await action('test_rules', 'insert',
          { id_test: idTest, id_base: row.id, quest_count: String(baseDoc.FQuestions.length), ball: '1' }));
      } finally {
        fs.rmSync(dir, { recursive: true, force: true });
      }
    },
    // A class as the administrator's program adds it.
    async addGroup(name) {
      const q = new URLSearchParams({ table: 'groups', action: 'insert', id: '', code: '0', data: JSON.stringify([{ name }]) });
      const reply = (await (await fetch(`${ctl.url}/action.cmd?${q}`)).text()).replace(/^\uFEFF/, '');
      assert.match(reply, /"data":"OK/, reply);
    },
    // The latest saved answers, as the server keeps them in its store.
    savedSheet(idTesting) {
      const query = `SELECT sheet FROM session_work WHERE id_session=${Number(idTesting)}`;
      const out = execFileSync('sqlite3', ['-readonly', '-json', path.join(root, 'bin', 'database.dbs'), query], {
        encoding: 'utf8',
      });
      const rows = out.trim() ? JSON.parse(out) : [];
      if (!rows.length || !rows[0].sheet) return null;
      return JSON.parse(String(rows[0].sheet).replace(/^\uFEFF/, ''));
    },
    async close() {
      await ctl.stop();
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
  await ctl.start();
  return ctl;
}

export async function openServer(mockOptions) {
  if (process.env.KVX_SERVER && process.env.LUMORA_ROOT) return realServer();
  if (process.env.LUMORA_URL) {
    const root = process.env.LUMORA_ROOT;
    return {
      kind: 'real', canStop: false, url: process.env.LUMORA_URL.replace(/\/$/, ''), savedSheet: null,
      baseQuestions: root ? basesReader(root) : null, async close() {},
    };
  }
  const mock = createMock(mockOptions);
  await mock.start();
  return {
    kind: 'mock',
    canStop: true,
    mock,
    get url() { return mock.url; },
    start: () => mock.start(),
    stop: () => mock.stop(),
    savedSheet: (id) => mock.savedSheet(id),
    baseQuestions: () => mock.base.questions,
    close: () => mock.stop(),
  };
}

// The personal test with the keys and expected texts of its questions put
// back from the bases, matched by question and variant id.
export function withKeys(server, doc) {
  if (!server.baseQuestions) return null;
  const byId = new Map(server.baseQuestions(doc).map((q) => [String(q.FQuestionID), q]));
  return {
    ...doc,
    FQuestions: doc.FQuestions.map((q) => {
      const source = byId.get(String(q.FQuestionID));
      if (!source) throw new Error(`question ${q.FQuestionID} is in no base`);
      const values = new Map(source.FVariants.map((v) => [v.id, v.value]));
      return {
        ...q,
        FKey: source.FKey,
        FVariants: q.FVariants.map((v) => (q.FQuestionType === '_Текст' ? { ...v, value: values.get(v.id) } : v)),
      };
    }),
  };
}

// The pupil's way in: class, name, password when asked, test.
export async function login(page, url, opts) {
  const o = opts || {};
  await page.goto(`${url}/`);
  await page.getByRole('button', { name: o.className || CLASS_NAME, exact: true }).click();
  await page.getByRole('button', { name: o.pupil || PUPIL_WITHOUT_PASSWORD, exact: true }).click();
  if (o.password !== undefined) {
    await page.locator('#password').fill(o.password);
    await page.getByRole('button', { name: 'Войти' }).click();
    if (o.expectRefused) return;
  }
  await page.getByRole('button', { name: new RegExp(o.test || TEST_NAME) }).click();
  await page.locator('.test .question').waitFor();
}

// The personal test as the server sent it, caught on its way to the page.
export function catchTest(page) {
  return new Promise((resolve) => {
    page.on('response', async (res) => {
      if (!/\/gettest\.jsn/.test(res.url())) return;
      try { resolve(JSON.parse((await res.text()).replace(/^\uFEFF/, ''))); } catch (e) { /* not a test */ }
    });
  });
}

// A result page address, whatever follows the session number in its name.
export const RESULT_PAGE = /\/results\/\d+[^/]*\.html(#.*)?$/;

export function ensureArtifacts() {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  return ARTIFACTS;
}

// --- answering as a pupil, through the controls only ----------------------

const capitalised = (text) => text.charAt(0).toUpperCase() + text.slice(1);
const entries = (key) => String(key || '').split(',').filter((s) => s !== '');

export async function goTo(page, index) {
  await page.locator('.nav-btn').nth(index).click();
  await page.locator('.q-title', { hasText: `Задание ${index + 1} из` }).waitFor();
}

async function currentOrder(page) {
  return page.locator('.seq-item').evaluateAll((els) => els.map((e) => Number(e.getAttribute('data-id'))));
}

// Moves items with the up and down buttons until the list is in `want` order.
async function arrange(page, want) {
  for (let i = 0; i < want.length; i++) {
    for (let guard = 0; guard < want.length; guard++) {
      const order = await currentOrder(page);
      const at = order.indexOf(want[i]);
      if (at === i) break;
      await page.locator(`.seq-item[data-id="${want[i]}"] [data-dir="up"]`).click();
    }
  }
  if (await page.locator('.seq-accept').isVisible()) await page.locator('.seq-accept').click();
}

// right: answer as the key says; otherwise answer wrongly where the kind allows.
export async function answer(page, q, right) {
  const ids = q.FVariants.map((v) => v.id);
  const key = entries(q.FKey).map((e) => e.split('=').map(Number));
  switch (q.FQuestionType) {
    case '_Один': {
      const id = right ? key[0][0] : ids.find((x) => x !== key[0][0]);
      await page.locator(`.choice-input[value="${id}"]`).check();
      break;
    }
    case '_Несколько': {
      const want = right ? key.map((k) => k[0]) : [ids.find((x) => !key.some((k) => k[0] === x))];
      for (const id of want) await page.locator(`.choice-input[value="${id}"]`).check();
      break;
    }
    case '_Послед': {
      const good = key.map((k) => k[0]);
      await arrange(page, right ? good : good.slice().reverse());
      break;
    }
    case '_Соотв': {
      const lefts = q.FVariants.filter((v) => v.index === 0).map((v) => v.id);
      const rights = q.FVariants.filter((v) => v.index !== 0).map((v) => v.id);
      const pairs = key.filter(([l]) => l !== 0);
      for (const [l, r] of pairs) {
        const pick = right ? r : rights.find((x) => x !== r && !pairs.some(([ol, or]) => ol === l && or === x));
        if (!right && !lefts.includes(l)) continue;
        await page.locator(`.chip[data-left="${l}"][data-right="${pick}"]`).click();
      }
      break;
    }
    case '_Текст':
      // The expected text in other letter case: the check ignores case.
      await page.locator('.text-answer').fill(right ? capitalised(q.FVariants[0].value) : 'не знаю');
      break;
    default:
      throw new Error(`unknown kind ${q.FQuestionType}`);
  }
}

export async function finish(page) {
  await page.getByRole('button', { name: 'Завершить тест' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Завершить', exact: true }).click();
  await page.waitForURL(RESULT_PAGE, { timeout: 30000 });
}

// Points per question from the result page: "Начислено: X из Y".
export async function scores(page) {
  const text = await page.locator('body').innerText();
  return [...text.matchAll(/Начислено:\s*(\d+)\s*из\s*(\d+)/g)].map((m) => [Number(m[1]), Number(m[2])]);
}
