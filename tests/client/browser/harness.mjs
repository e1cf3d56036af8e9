// Shared set-up of the browser tests: Debian's chromium through
// playwright-core, and the server under test. LUMORA_URL names a running
// server; with KVX_SERVER (the kvxServer program) and LUMORA_ROOT (a demo
// installation) the tests start that server themselves and can also stop it.
// Without either, the mock server in tests/client stands in.
import { spawn } from 'node:child_process';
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

// The real kvxServer, started and stopped by the tests.
async function realServer() {
  const root = process.env.LUMORA_ROOT;
  const port = await freePort();
  let child = null;
  const ctl = {
    kind: 'real',
    canStop: true,
    url: `http://127.0.0.1:${port}`,
    async start() {
      child = spawn(process.env.KVX_SERVER, ['--headless', '--root', root, '--port', String(port)], { stdio: 'ignore' });
      await waitForHttp(`${ctl.url}/getgroups`, 20000);
    },
    async stop() {
      if (!child) return;
      const c = child; child = null;
      await new Promise((resolve) => { c.once('exit', resolve); c.kill('SIGTERM'); });
    },
    savedSheet(idTesting) {
      const file = path.join(root, 'clients', `${idTesting}.ans`);
      if (!fs.existsSync(file)) return null;
      return JSON.parse(fs.readFileSync(file, 'utf8').replace(/^\uFEFF/, ''));
    },
    async close() { await ctl.stop(); },
  };
  await ctl.start();
  return ctl;
}

export async function openServer(mockOptions) {
  if (process.env.KVX_SERVER && process.env.LUMORA_ROOT) return realServer();
  if (process.env.LUMORA_URL) {
    return { kind: 'real', canStop: false, url: process.env.LUMORA_URL.replace(/\/$/, ''), savedSheet: null, async close() {} };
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
    close: () => mock.stop(),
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

export function ensureArtifacts() {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  return ARTIFACTS;
}

// --- answering as a pupil, through the controls only ----------------------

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
      await page.locator('.text-answer').fill(right ? (q.FVariants[0] ? q.FVariants[0].value : 'ответ') : 'не знаю');
      break;
    default:
      throw new Error(`unknown kind ${q.FQuestionType}`);
  }
}

export async function finish(page) {
  await page.getByRole('button', { name: 'Завершить тест' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Завершить', exact: true }).click();
  await page.waitForURL(/\/results\/\d+\.html$/, { timeout: 30000 });
}

// Points per question from the result page: "Начислено: X из Y".
export async function scores(page) {
  const text = await page.locator('body').innerText();
  return [...text.matchAll(/Начислено:\s*(\d+)\s*из\s*(\d+)/g)].map((m) => [Number(m[1]), Number(m[2])]);
}
