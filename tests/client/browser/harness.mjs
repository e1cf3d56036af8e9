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
