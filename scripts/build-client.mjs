#!/usr/bin/env node
// Builds the pupils' page for installation from the modules in html/:
//
//   node scripts/build-client.mjs OUT_DIR
//
// OUT_DIR/index.html is html/index.html with the style put inside it and the
// modules replaced by one script, OUT_DIR/assets/main-HASH.js, named by its
// content. The server lets browsers keep files under assets/ for a year, so
// a pupil's browser asks only for the page itself once it has been there;
// with an empty cache the page and the script are all there is to fetch.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';

const HTML = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../html');

// Each piece of the source page that the build replaces must be there
// exactly once: a page edited past recognition stops the build instead of
// shipping half-converted.
function replaceOnce(text, pattern, replacement, what) {
  const found = text.match(new RegExp(pattern.source, `${pattern.flags.replace('g', '')}g`)) || [];
  if (found.length !== 1) throw new Error(`html/index.html: expected one ${what}, found ${found.length}`);
  return text.replace(pattern, () => replacement);
}

async function main() {
  const out = process.argv[2];
  if (!out || out === '--help' || out === '-h') {
    console.log('usage: node scripts/build-client.mjs OUT_DIR');
    process.exit(out ? 0 : 2);
  }
  const assets = path.join(out, 'assets');
  // Only this build's bundle: an installation keeps older ones for pages
  // that are still open while it is updated.
  fs.rmSync(assets, { recursive: true, force: true });
  fs.mkdirSync(assets, { recursive: true });

  const bundle = await esbuild.build({
    entryPoints: [path.join(HTML, 'js', 'main.js')],
    bundle: true,
    minify: true,
    format: 'esm',
    charset: 'utf8',
    legalComments: 'none',
    entryNames: '[name]-[hash]',
    outdir: assets,
    write: true,
    metafile: true,
    logLevel: 'warning',
  });
  const scripts = Object.keys(bundle.metafile.outputs).filter((f) => f.endsWith('.js'));
  if (scripts.length !== 1) throw new Error(`expected one script bundle, got ${scripts.join(', ')}`);
  const scriptName = path.basename(scripts[0]);

  const css = await esbuild.transform(fs.readFileSync(path.join(HTML, 'lumora.css'), 'utf8'),
    { loader: 'css', minify: true, charset: 'utf8', legalComments: 'none' });
  // A style sheet cannot end its element early unless it says "</style".
  if (/<\/style/i.test(css.code)) throw new Error('html/lumora.css holds "</style"');

  let page = fs.readFileSync(path.join(HTML, 'index.html'), 'utf8');
  page = replaceOnce(page, /<link rel="stylesheet" href="\/lumora\.css">/, `<style>${css.code.trim()}</style>`, 'style sheet link');
  page = replaceOnce(page, /<script type="module" src="\/js\/main\.js"><\/script>/,
    `<script type="module" src="/assets/${scriptName}"></script>`, 'main module');
  page = page.replace(/^[ \t]*<!--[^\n]*-->\n(?=<link rel="modulepreload")/m, '');
  page = page.replace(/^[ \t]*<link rel="modulepreload"[^\n]*\n/gm, '');
  if (/\/js\//.test(page)) throw new Error('html/index.html still names a module after the build');

  const target = path.join(out, 'index.html');
  fs.writeFileSync(`${target}.tmp`, page);
  fs.renameSync(`${target}.tmp`, target);
  console.log(`pupils' page: ${path.relative(process.cwd(), target)} (${page.length} bytes), assets/${scriptName} ` +
    `(${fs.statSync(path.join(assets, scriptName)).size} bytes)`);
}

main().catch((e) => { console.error(e && e.message ? e.message : String(e)); process.exit(1); });
