#!/usr/bin/env node
// When the pupils' page becomes usable (the class list shown) over a slow
// school link, measured in Debian's headless chromium with DevTools' network
// emulation: 2,000 ms latency and 50,000 bytes/s each way.
//
//   node bench/client/slow_network.mjs [--build DIR] [--url URL] [--runs N] [--json FILE]
//
// --url measures a running server; otherwise the installation is laid out
// from DIR (default build, which must hold a built kvxServer and kvxdemo) in
// a temporary folder with the demo classes, and kvxServer is started on a
// free loopback port.
//
// Each run starts a browser with a new profile and loads the page three
// times, each in a new tab: "first" is the new profile's very first load
// (which also pays for setting up the browser's disk cache); "cold" follows
// after the browser's cache was emptied, as for a pupil whose running browser
// has never seen the page; "warm" comes last, with what the browser kept.
// Reported per load: the time from the start of the navigation to the class
// list on screen (the page's own clock), the requests that went over the
// network and the bytes they took (headers and bodies as sent).
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const REPO = path.resolve(HERE, '../..');
const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium';
const LINK = { offline: false, latency: 2000, downloadThroughput: 50000, uploadThroughput: 50000 };

function options(argv) {
  const o = { build: path.join(REPO, 'build'), url: '', runs: 3, json: '' };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const value = () => { if (i + 1 >= argv.length) throw new Error(`${a} needs a value`); return argv[++i]; };
    if (a === '--build') o.build = path.resolve(value());
    else if (a === '--url') o.url = value().replace(/\/$/, '');
    else if (a === '--runs') o.runs = Math.max(1, Number.parseInt(value(), 10) || 1);
    else if (a === '--json') o.json = path.resolve(value());
    else if (a === '--help' || a === '-h') {
      const lines = fs.readFileSync(fileURLToPath(import.meta.url), 'utf8').split('\n').slice(1);
      console.log(lines.slice(0, lines.findIndex((l) => !l.startsWith('//'))).map((l) => l.replace(/^\/\/ ?/, '')).join('\n'));
      process.exit(0);
    } else throw new Error(`unknown option ${a}`);
  }
  return o;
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
    try { if ((await fetch(url)).ok) return; } catch (e) { /* not up yet */ }
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error(`no answer at ${url}`);
}

// A demo installation from the build and its server; close() removes both.
async function startServer(build) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'lumora-slow-'));
  const root = path.join(work, 'root');
  execFileSync('cmake', ['--install', build, '--prefix', root], { stdio: 'ignore' });
  fs.copyFileSync(path.join(root, 'bin', 'empty.dbs'), path.join(root, 'bin', 'database.dbs'));
  execFileSync(path.join(build, 'tools', 'demo', 'kvxdemo'), [root], { stdio: 'ignore' });
  const port = await freePort();
  const child = spawn(path.join(root, 'bin', 'kvxServer'), ['--headless', '--root', root, '--port', String(port)],
    { stdio: 'ignore' });
  const url = `http://127.0.0.1:${port}`;
  await waitForHttp(`${url}/getgroups.jsn`, 20000);
  return {
    url,
    async close() {
      await new Promise((resolve) => {
        if (child.exitCode !== null) { resolve(); return; }
        child.once('exit', resolve);
        child.kill('SIGTERM');
      });
      fs.rmSync(work, { recursive: true, force: true });
    },
  };
}

// Marks the moment the class list is on screen, on the page's own clock
// (milliseconds since the navigation started).
function watchUsable() {
  const done = () => {
    if (window.__usableAt === undefined && document.querySelector('.pick-list .pick')) {
      window.__usableAt = performance.now();
      return true;
    }
    return window.__usableAt !== undefined;
  };
  new MutationObserver((_, obs) => { if (done()) obs.disconnect(); })
    .observe(document, { childList: true, subtree: true });
}

async function load(context, url) {
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions', LINK);
  const requests = new Map();
  cdp.on('Network.requestWillBeSent', (e) => requests.set(e.requestId, { url: e.request.url, bytes: 0, cached: false }));
  cdp.on('Network.requestServedFromCache', (e) => { const r = requests.get(e.requestId); if (r) r.cached = true; });
  cdp.on('Network.responseReceived', (e) => {
    const r = requests.get(e.requestId);
    if (r) { r.status = e.response.status; if (e.response.fromDiskCache || e.response.fromPrefetchCache) r.cached = true; }
  });
  // The status as it came over the wire: a revalidated file shows as 200
  // in responseReceived.
  cdp.on('Network.responseReceivedExtraInfo', (e) => { const r = requests.get(e.requestId); if (r) r.wire = e.statusCode; });
  cdp.on('Network.loadingFinished', (e) => { const r = requests.get(e.requestId); if (r) r.bytes = e.encodedDataLength; });
  await page.addInitScript(watchUsable);
  await page.goto(`${url}/`, { waitUntil: 'commit', timeout: 120000 });
  await page.waitForFunction(() => window.__usableAt !== undefined, null, { timeout: 120000, polling: 50 });
  const ms = await page.evaluate(() => window.__usableAt);
  // Where the time went: each file's request and arrival on the same clock.
  const timeline = await page.evaluate(() => performance.getEntries()
    .filter((e) => e.entryType === 'navigation' || e.entryType === 'resource')
    .map((e) => `${new URL(e.name).pathname} ${Math.round(e.startTime)}-${Math.round(e.responseEnd)}`));
  // Anything still on its way once the list shows belongs to the load too.
  await page.waitForLoadState('load', { timeout: 120000 });
  await new Promise((r) => setTimeout(r, 500));
  await page.close();
  const all = [...requests.values()].filter((r) => /^https?:/.test(r.url));
  const network = all.filter((r) => !r.cached);
  return {
    ms: Math.round(ms),
    requests: network.length,
    fromCache: all.length - network.length,
    notModified: network.filter((r) => r.wire === 304).length,
    bytes: network.reduce((s, r) => s + r.bytes, 0),
    timeline,
    urls: all.map((r) => `${r.cached ? 'cache' : r.wire || r.status} ${r.url.replace(url, '')} ${r.bytes}`),
  };
}

async function run(url) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'lumora-slow-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM, headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  try {
    // The profile's first tab is left alone: each load gets a tab of its own.
    const first = await load(context, url);
    const page = await context.newPage();
    const cdp = await context.newCDPSession(page);
    await cdp.send('Network.clearBrowserCache');
    await page.close();
    const cold = await load(context, url);
    const warm = await load(context, url);
    return { first, cold, warm };
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

const median = (xs) => { const s = xs.slice().sort((a, b) => a - b); return s[Math.floor((s.length - 1) / 2)]; };

async function main() {
  const o = options(process.argv.slice(2));
  const server = o.url ? { url: o.url, close: async () => {} } : await startServer(o.build);
  try {
    const runs = [];
    for (let i = 0; i < o.runs; i++) {
      const r = await run(server.url);
      runs.push(r);
      console.log(`run ${i + 1}: first ${r.first.ms} ms; cold ${r.cold.ms} ms, ${r.cold.requests} requests, ${r.cold.bytes} bytes; ` +
        `warm ${r.warm.ms} ms, ${r.warm.requests} requests (${r.warm.notModified} not modified, ${r.warm.fromCache} from cache), ${r.warm.bytes} bytes`);
    }
    console.log('cold load:', runs[0].cold.urls.join(', '));
    console.log('warm load:', runs[0].warm.urls.join(', '));
    console.log('cold timeline (ms):', runs[0].cold.timeline.join(', '), `usable ${runs[0].cold.ms}`);
    console.log('warm timeline (ms):', runs[0].warm.timeline.join(', '), `usable ${runs[0].warm.ms}`);
    const summary = {
      link: LINK,
      first: { ms: median(runs.map((r) => r.first.ms)), bytes: median(runs.map((r) => r.first.bytes)) },
      cold: { ms: median(runs.map((r) => r.cold.ms)), bytes: median(runs.map((r) => r.cold.bytes)), requests: runs[0].cold.requests },
      warm: { ms: median(runs.map((r) => r.warm.ms)), bytes: median(runs.map((r) => r.warm.bytes)), requests: runs[0].warm.requests },
      runs,
    };
    console.log(`median of ${o.runs}: usable after ${summary.first.ms} ms on a new profile's first load, ${summary.cold.ms} ms cold (${summary.cold.bytes} bytes), ` +
      `${summary.warm.ms} ms warm (${summary.warm.bytes} bytes)`);
    if (o.json) fs.writeFileSync(o.json, JSON.stringify(summary, null, 2));
  } finally {
    await server.close();
  }
}

main().catch((e) => { console.error(e && e.stack ? e.stack : String(e)); process.exit(1); });
