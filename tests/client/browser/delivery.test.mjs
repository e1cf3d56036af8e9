// How the installed page reaches a pupil: the page with the style and the
// class list inside it and one script named by its content, which the
// browser keeps, so that a second visit asks the server for the page alone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chromiumAvailable, withBrowser, openServer, CLASS_NAME } from './harness.mjs';

const skip = chromiumAvailable() ? false : 'chromium is not installed';
let server;

before(async () => { if (!skip) server = await openServer(); });
after(async () => { if (server) await server.close(); });

// Loads the page in a new tab until the class list shows; every request
// with where its answer came from (server status or the browser's cache).
async function visit(context, url) {
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  const seen = new Map();
  cdp.on('Network.requestWillBeSent', (e) => seen.set(e.requestId, { path: new URL(e.request.url).pathname }));
  cdp.on('Network.requestServedFromCache', (e) => { seen.get(e.requestId).from = 'cache'; });
  cdp.on('Network.responseReceived', (e) => {
    const r = seen.get(e.requestId);
    r.cacheControl = e.response.headers['Cache-Control'] || e.response.headers['cache-control'] || '';
    if (e.response.fromDiskCache) r.from = 'cache';
  });
  cdp.on('Network.responseReceivedExtraInfo', (e) => { const r = seen.get(e.requestId); if (r) r.status = e.statusCode; });
  await page.goto(`${url}/`);
  await page.getByRole('button', { name: CLASS_NAME, exact: true }).waitFor();
  await page.waitForLoadState('load');
  await page.close();
  return [...seen.values()];
}

test('the page comes with its style and class list, and its one script is kept by the browser', { skip }, async (t) => {
  if (server.kind !== 'real' || !server.addGroup) { t.skip('the installed page is served by kvxServer only'); return; }
  await withBrowser(null, async (page, b) => {
    const first = await visit(b.context, server.url);
    const paths = first.map((r) => r.path);
    assert.equal(paths[0], '/', 'the page first');
    const scripts = first.filter((r) => /^\/assets\/main-[A-Z0-9]+\.js$/.test(r.path));
    assert.equal(scripts.length, 1, `one script bundle: ${paths.join(', ')}`);
    assert.deepEqual(paths.filter((p) => p !== '/' && !p.startsWith('/assets/')), [],
      'no module, style sheet or class list asked for separately');
    assert.equal(first[0].cacheControl, 'no-cache', 'the page is asked after each time');
    assert.equal(scripts[0].cacheControl, 'immutable, max-age=31536000');

    const second = await visit(b.context, server.url);
    const overNetwork = second.filter((r) => r.from !== 'cache').map((r) => `${r.path} ${r.status}`);
    assert.deepEqual(overNetwork, ['/ 304'], 'a second visit asks for the page alone, and it is unchanged');

    // A class added since: the page changes with it, and its name stays text.
    await server.addGroup('</script><script>window.__ran = 1</script>');
    const third = await visit(b.context, server.url);
    assert.equal(third.find((r) => r.path === '/').status, 200, 'a changed class list is a changed page');
    await page.goto(`${server.url}/`);
    await page.getByRole('button', { name: '</script><script>window.__ran = 1</script>', exact: true }).waitFor();
    assert.equal(await page.evaluate(() => window.__ran), undefined, 'nothing in a class name runs');
  });
});
