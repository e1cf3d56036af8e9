import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseRichText, toDom, richToPlain, safeImageSrc, isDoubleSize } from '../../html/js/richtext.js';

const t = (text) => ({ text });
const br = { tag: 'br' };

test('allowed markup becomes elements', () => {
  const cases = [
    ['x<sup>2</sup>', [t('x'), { tag: 'sup', children: [t('2')] }]],
    ['H<sub>2</sub>O', [t('H'), { tag: 'sub', children: [t('2')] }, t('O')]],
    ['<u><b>a</b></u>', [{ tag: 'u', children: [{ tag: 'b', children: [t('a')] }] }]],
    ['<I>k</I>', [{ tag: 'i', children: [t('k')] }]],
    ['a<br/>b<br>c', [t('a'), br, t('b'), br, t('c')]],
    ['a\\nb\\r\\nc', [t('a'), br, t('b'), br, t('c')]],
    ['a &lt; b &amp;&amp; c &gt; d&nbsp;e &#1046;&#x416;', [t('a < b && c > d\u00a0e ЖЖ')]],
    ['R&D &unknown; & more', [t('R&D &unknown; & more')]],
    ['<img src="/images/a1.jpg"  style="vertical-align: middle"/>', [{ tag: 'img', src: '/images/a1.jpg' }]],
    ['<b>open', [{ tag: 'b', children: [t('open')] }]],
  ];
  for (const [src, want] of cases) assert.deepEqual(parseRichText(src), want, src);
});

test('everything else is shown as text or dropped, and nothing can run', () => {
  const cases = [
    ['<script>alert(1)</script>', [t('<script>alert(1)</script>')]],
    ['<b onclick="steal()">x</b>', [t('<b onclick="steal()">x</b>')]],
    ['<img src="/images/a.jpg" onerror="steal()">', [{ tag: 'img', src: '/images/a.jpg' }]],
    ['<img src=x onerror=alert(1)>', [t('<img src=x onerror=alert(1)>')]],
    ['<img src="http://evil.example/x.jpg">', [t('<img src="http://evil.example/x.jpg">')]],
    ['<img src="javascript:alert(1)">', [t('<img src="javascript:alert(1)">')]],
    ['<img src="/images/../secret.jpg">', [t('<img src="/images/../secret.jpg">')]],
    ['<a href="javascript:alert(1)">ссылка</a>', [t('<a href="javascript:alert(1)">ссылка</a>')]],
    ['<iframe src="/"></iframe>', [t('<iframe src="/"></iframe>')]],
    ['<svg onload=alert(1)>', [t('<svg onload=alert(1)>')]],
    ['</i>stray', [t('</i>stray')]],
    ['&lt;script&gt;', [t('<script>')]],
  ];
  for (const [src, want] of cases) assert.deepEqual(parseRichText(src), want, src);
});

test('tables keep rows and cells, spans as small integers and nothing else', () => {
  const cell = (tag, text, extra = {}) => ({ tag, children: [t(text)], ...extra });
  const row = (...cells) => ({ tag: 'tr', children: cells });
  const cases = [
    ['Q<table><tr><th>a</th><th>b</th></tr><tr><td>1</td><td><b>2</b></td></tr></table>после',
      [t('Q'), { tag: 'table', children: [row(cell('th', 'a'), cell('th', 'b')),
        row(cell('td', '1'), { tag: 'td', children: [{ tag: 'b', children: [t('2')] }] })] }, t('после')]],
    ['<table><tr><td colspan="2" rowspan=3>a</td></tr></table>',
      [{ tag: 'table', children: [row(cell('td', 'a', { rowspan: 3, colspan: 2 }))] }]],
    // Everything else on table tags is dropped: handlers, styles, bad spans.
    ['<table onclick="steal()" style="x"><tr onmouseover="q()"><td style="background:url(//evil)" colspan="0" rowspan="x">a</td>'
      + '<th colspan="1e3" id="k">b</th></tr></table>',
      [{ tag: 'table', children: [row(cell('td', 'a'), cell('th', 'b'))] }]],
    // Unclosed cells and rows close at the next one; a cell inside a cell
    // starts the next cell of the row.
    ['<table><tr><td>a<td>b<tr><td>c</table>d',
      [{ tag: 'table', children: [row(cell('td', 'a'), cell('td', 'b')), row(cell('td', 'c'))] }, t('d')]],
    // Rows and cells outside their table are text; an inline closing tag
    // does not close the cell it is in.
    ['<tr><td>x</td></tr>', [t('<tr><td>x</td></tr>')]],
    ['<b>a<table><tr><td>c</b>d</td></tr></table></b>',
      [{ tag: 'b', children: [t('a'), { tag: 'table', children: [row(cell('td', 'c</b>d'))] }] }]],
  ];
  for (const [src, want] of cases) assert.deepEqual(parseRichText(src), want, src);
});

test('a table with handlers or styles is built without them', () => {
  const doc = fakeDocument();
  toDom(parseRichText('<table onclick="x()"><tr><td style="color:red" colspan="2" onmouseover="y()">a</td></tr></table>'), doc);
  assert.deepEqual(doc.made.map((e) => e.name), ['table', 'tr', 'td']);
  assert.deepEqual(doc.made.map((e) => e.attrs), [{}, {}, { colspan: '2' }]);
  assert.equal(doc.made[0].className, 'q-table');
  assert.equal(richToPlain('Q<table><tr><td>a</td><td>b</td></tr></table>'), 'Q a b');
});

test('image addresses must stay inside /images/', () => {
  const cases = [
    ['/images/a.jpg', true], ['/images/AB_12-x.jpg', true], ['/images/', false], ['/images/a.jpg?x=1', false],
    ['/images/sub/a.jpg', false], ['//evil/images/a.jpg', false], ['images/a.jpg', false], ['/images/..', false],
  ];
  for (const [src, ok] of cases) assert.equal(safeImageSrc(src), ok, src);
});

// A minimal document: enough to see which elements and attributes are made.
function fakeDocument() {
  const made = [];
  const node = (kind, name) => ({
    kind, name, attrs: {}, children: [], listeners: {}, complete: false, naturalWidth: 0, naturalHeight: 0,
    appendChild(c) { this.children.push(c); return c; }, setAttribute(k, v) { this.attrs[k] = v; },
    addEventListener(type, f) { this.listeners[type] = f; },
  });
  return {
    made,
    createDocumentFragment: () => node('fragment'),
    createTextNode: (text) => ({ kind: 'text', text }),
    createElement: (name) => { const n = node('element', name); made.push(n); return n; },
  };
}

test('building elements uses only the allowed names and attributes', () => {
  const doc = fakeDocument();
  const frag = toDom(parseRichText('<script>x</script><b onclick="y">z</b><i>w</i><img src="/images/p.jpg" onload="q()">'), doc);
  assert.deepEqual(doc.made.map((e) => e.name), ['i', 'img']);
  assert.deepEqual(doc.made[1].attrs, { src: '/images/p.jpg', alt: 'Рисунок' });
  assert.equal(frag.children[0].text, '<script>x</script><b onclick="y">z</b>');
});

test('a picture drawn at twice its size is shown at half its pixels once loaded', () => {
  const cases = [
    ['/images/ab12-2x.emf.jpg', true], ['/images/ab12-2x', true], ['/images/ab12.emf.jpg', false],
    ['/images/x-2xl.emf.jpg', false], ['/images/-2x-3.jpg', false],
  ];
  for (const [src, want] of cases) assert.equal(isDoubleSize(src), want, src);

  const doc = fakeDocument();
  toDom(parseRichText('<img src="/images/f-2x.emf.jpg"><img src="/images/p.jpg">'), doc);
  const [formula, photo] = doc.made;
  assert.match(formula.className, /q-img-2x/);
  assert.doesNotMatch(photo.className, /q-img-2x/);
  assert.equal(photo.listeners.load, undefined);
  // The browser reports the pixels when the picture has loaded.
  formula.naturalWidth = 231;
  formula.naturalHeight = 46;
  formula.listeners.load();
  assert.deepEqual([formula.width, formula.height], [116, 23]);
  assert.deepEqual(formula.attrs, { src: '/images/f-2x.emf.jpg', alt: 'Рисунок' });
});

test('plain text of a fragment', () => {
  assert.equal(richToPlain('x<sup>2</sup>\\nи <b>y</b>'), 'x2 и y');
});
