// Question and variant texts arrive as HTML fragments made by the converter.
// They are shown through an allow-list: b, i, u, sup, sub, br, pictures
// from /images/, and plain tables (table, tr, td, th; cells may span rows or
// columns, every other attribute of these is dropped). Any other markup is
// shown as the text it is, so nothing in a text can run or reach outside the
// server. The parser yields plain node
// objects; toDom turns them into elements without ever using innerHTML.

const INLINE = new Set(['b', 'i', 'u', 'sup', 'sub']);
const TABLE = new Set(['table', 'tr', 'td', 'th']);
const SPAN = /^[1-9][0-9]?$/;
const ENTITIES = { lt: '<', gt: '>', amp: '&', quot: '"', apos: "'", nbsp: '\u00a0' };

export function decodeEntities(text) {
  return text.replace(/&(#x[0-9a-fA-F]{1,6}|#[0-9]{1,7}|[a-zA-Z]+);/g, (m, body) => {
    if (body[0] === '#') {
      const code = body[1] === 'x' || body[1] === 'X' ? parseInt(body.slice(2), 16) : parseInt(body.slice(1), 10);
      if (code > 0 && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff)) return String.fromCodePoint(code);
      return m;
    }
    const named = ENTITIES[body.toLowerCase()];
    return named === undefined ? m : named;
  });
}

// Picture addresses: only files straight under /images/, nothing that could
// climb out of the folder or carry a query.
export function safeImageSrc(src) {
  return /^\/images\/[A-Za-z0-9_\-.]+$/.test(src) && !src.includes('..');
}

function parseAttributes(text) {
  const attrs = {};
  const re = /([^\s=/"'<>]+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'=<>`]+)))?/g;
  let m;
  while ((m = re.exec(text))) {
    const name = m[1].toLowerCase();
    if (!(name in attrs)) attrs[name] = decodeEntities([m[2], m[3], m[4], ''].find((v) => v !== undefined));
  }
  return attrs;
}

// One tag at position i (text[i] === '<'), or null when it is not a tag.
function readTag(text, i) {
  const m = /^<(\/?)([a-zA-Z][a-zA-Z0-9]*)((?:\s+[^>]*?)?)\s*(\/?)>/.exec(text.slice(i, i + 2000));
  if (!m) return null;
  return { raw: m[0], closing: m[1] === '/', name: m[2].toLowerCase(), attrText: m[3], selfClosing: m[4] === '/' };
}

// Returns a list of nodes: {text}, {tag:'br'}, {tag:'img', src},
// {tag:'b'|'i'|'u'|'sup'|'sub'|'table'|'tr', children},
// {tag:'td'|'th', children, rowspan?, colspan?}.
export function parseRichText(source) {
  // Line breaks are kept escaped as the two characters "\n".
  const text = String(source == null ? '' : source);
  const root = { tag: '#root', children: [] };
  const stack = [root];
  let buf = '';
  const top = () => stack[stack.length - 1];
  const flush = () => {
    if (buf) {
      const parts = decodeEntities(buf).split(/\\r\\n|\\n|\\r/);
      parts.forEach((part, k) => {
        if (k > 0) top().children.push({ tag: 'br' });
        if (part) pushText(top(), part);
      });
    }
    buf = '';
  };
  const lastTablePart = () => stack.map((n) => TABLE.has(n.tag)).lastIndexOf(true);
  // A row opens only in a table and a cell only in a row, closing what is
  // open inside them; a closing tag closes the nearest of its name. False
  // when the tag has no place here (it is then text).
  const openTablePart = (tag) => {
    const names = stack.map((n) => n.tag);
    if (tag.closing) {
      const at = names.lastIndexOf(tag.name);
      if (at <= 0) return false;
      flush();
      stack.length = at;
      return true;
    }
    let at = stack.length - 1;
    if (tag.name === 'tr') {
      at = names.lastIndexOf('table');
      if (at < 0) return false;
    } else if (tag.name === 'td' || tag.name === 'th') {
      // The row of the innermost table.
      at = names.lastIndexOf('tr');
      if (at < 0 || names.lastIndexOf('table') > at) return false;
    }
    flush();
    stack.length = at + 1;
    const node = { tag: tag.name, children: [] };
    if (tag.name === 'td' || tag.name === 'th') {
      const attrs = parseAttributes(tag.attrText);
      if (SPAN.test(attrs.rowspan || '')) node.rowspan = Number(attrs.rowspan);
      if (SPAN.test(attrs.colspan || '')) node.colspan = Number(attrs.colspan);
    }
    top().children.push(node);
    stack.push(node);
    return true;
  };
  let i = 0;
  while (i < text.length) {
    const ch = text[i];
    if (ch !== '<') { buf += ch; i++; continue; }
    const tag = readTag(text, i);
    if (!tag) { buf += ch; i++; continue; }
    i += tag.raw.length;
    if (tag.name === 'br' && !tag.closing) { flush(); top().children.push({ tag: 'br' }); continue; }
    if (tag.name === 'img' && !tag.closing) {
      const src = parseAttributes(tag.attrText).src || '';
      if (safeImageSrc(src)) { flush(); top().children.push({ tag: 'img', src }); continue; }
      buf += tag.raw;
      continue;
    }
    if (TABLE.has(tag.name) && !tag.selfClosing && openTablePart(tag)) continue;
    if (INLINE.has(tag.name) && tag.attrText.trim() === '' && !tag.selfClosing) {
      if (!tag.closing) {
        flush();
        const node = { tag: tag.name, children: [] };
        top().children.push(node);
        stack.push(node);
        continue;
      }
      // A closing tag closes the nearest open one of its name inside the
      // same table cell; a stray one is text.
      const at = stack.map((n) => n.tag).lastIndexOf(tag.name);
      if (at > 0 && at > lastTablePart()) { flush(); stack.length = at; continue; }
    }
    buf += tag.raw;
  }
  flush();
  return root.children;
}

function pushText(parent, text) {
  const last = parent.children[parent.children.length - 1];
  if (last && last.text !== undefined) last.text += text;
  else parent.children.push({ text });
}

// Plain text of a fragment, for titles and short labels.
export function richToPlain(source) {
  const walk = (nodes) => nodes.map((n) => (n.text !== undefined ? n.text : n.tag === 'br' ? ' '
    : n.children ? (TABLE.has(n.tag) ? ` ${walk(n.children)} ` : walk(n.children)) : '')).join('');
  return walk(parseRichText(source)).replace(/\s+/g, ' ').trim();
}

// A picture drawn at twice the size it is meant to be seen at (a formula,
// sharp on dense screens) says so in its name: "…-2x.emf.jpg".
export function isDoubleSize(src) {
  return /-2x(\.[A-Za-z0-9]+)*$/.test(src);
}

// Half its pixels once they are known (a picture already loaded from the
// cache fires no load event).
export function showAtHalfSize(img) {
  img.className += ' q-img-2x';
  const halve = () => {
    if (img.naturalWidth > 0) {
      img.width = Math.max(1, Math.round(img.naturalWidth / 2));
      img.height = Math.max(1, Math.round(img.naturalHeight / 2));
    }
  };
  if (img.complete && img.naturalWidth > 0) halve();
  else img.addEventListener('load', halve, { once: true });
}

export function toDom(nodes, doc) {
  const frag = doc.createDocumentFragment();
  for (const n of nodes) {
    if (n.text !== undefined) frag.appendChild(doc.createTextNode(n.text));
    else if (n.tag === 'br') frag.appendChild(doc.createElement('br'));
    else if (n.tag === 'img') {
      const img = doc.createElement('img');
      img.setAttribute('src', n.src);
      img.setAttribute('alt', 'Рисунок');
      img.className = 'q-img';
      if (isDoubleSize(n.src)) showAtHalfSize(img);
      frag.appendChild(img);
    } else {
      const el = doc.createElement(n.tag);
      if (n.rowspan) el.setAttribute('rowspan', String(n.rowspan));
      if (n.colspan) el.setAttribute('colspan', String(n.colspan));
      if (n.tag === 'table') el.className = 'q-table';
      el.appendChild(toDom(n.children, doc));
      frag.appendChild(el);
    }
  }
  return frag;
}

export function renderRich(el, source) {
  el.textContent = '';
  el.appendChild(toDom(parseRichText(source), el.ownerDocument));
}
