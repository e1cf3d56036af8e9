// A stand-in for kvxServer's browser endpoints, so the client can be tested
// before (and besides) the real server. It answers as the server does: row
// lists as JSON arrays of string values, the personal test as the base
// document with a byte-order mark, "MSG ..." texts, merging of intermediate
// saves by num, all-or-nothing scoring and a result page per session.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { randomBytes } from 'node:crypto';
import { fileURLToPath } from 'node:url';
import { passwordDigest } from '../../html/js/md5.js';

const HTML_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../html');
const TEMPLATE = path.resolve(HTML_DIR, '../templates/result.html');

const TYPES = {
  '.htm': 'text/html; charset=utf-8', '.html': 'text/html; charset=utf-8', '.txt': 'text/html; charset=utf-8',
  '.jsn': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.jpeg': 'image/jpeg',
  '.jpg': 'image/jpeg', '.zip': 'application/x-zip-compressed', '.ico': 'image', '.png': 'image',
  '.gif': 'image/gif', '.emf': 'image/x-emf', '.css': 'text/css',
};

export const DEMO_PASSWORD = '12345';

// --- question model: key checks as the server scores them ----------------

function extractField(text, n, sep) {
  const parts = (text + sep).split(sep);
  return n <= parts.length - 1 ? parts[n - 1].replace(/^[\x00-\x20]+|[\x00-\x20]+$/g, '') : '';
}

// A free-text answer as a reader sees it: markup, entities, spacing and
// letter case do not count.
function plainText(text) {
  return String(text).replace(/<[^>]*>/g, ' ').replace(/&nbsp;/gi, ' ').replace(/&lt;/gi, '<').replace(/&gt;/gi, '>')
    .replace(/&quot;/gi, '"').replace(/&amp;/gi, '&').replace(/\s+/g, ' ').trim().toLowerCase();
}

export function check(question, answer) {
  if (question.FQuestionType === '_Послед') return answer === question.FKey ? question.FBall : 0;
  if (question.FQuestionType === '_Текст' && question.FVariants.length) {
    const given = plainText(answer);
    const bare = given.replace(/\s*,$/, '');
    return question.FVariants.some((v) => [given, bare].includes(plainText(v.value))) ? question.FBall : 0;
  }
  for (let n = 1; ; n++) {
    const entry = extractField(question.FKey, n, ',');
    if (entry === '') return question.FBall;
    if (!String(answer).includes(`${entry},`)) return 0;
  }
}

// --- demo data -----------------------------------------------------------

let nextId = 10;
function variants(list) {
  const used = new Set();
  return list.map(([value, index]) => {
    let id;
    do { id = 10 + Math.floor(Math.random() * 90); } while (used.has(id));
    used.add(id);
    return { id, value, index };
  });
}

function question(kind, text, vars, keyOf) {
  const FVariants = variants(vars);
  return { FQuestion: text, FKey: keyOf(FVariants.map((v) => v.id)), FQuestionID: 4600000000000000 + nextId++, FBaseID: 0, FBall: 0, FVariants, FQuestionType: kind };
}

export function demoBase() {
  return {
    id: 4600000000012345,
    questions: [
      question('_Один', 'Сколько будет 2 + 2 × 2?', [['8', 0], ['6', 0], ['4', 0]], (ids) => `${ids[1]},`),
      question('_Несколько', 'Какие из чисел простые?', [['2', 0], ['4', 0], ['7', 0], ['9', 0]], (ids) => `${ids[0]},${ids[2]},`),
      question('_Послед', 'Расположите числа по возрастанию.', [['x<sup>0</sup> при x = 5', 0], ['3', 0], ['10', 0]], (ids) => `${ids[0]},${ids[1]},${ids[2]},`),
      question('_Соотв', 'Сопоставьте фигуру и число её углов.', [['Треугольник', 0], ['Квадрат', 0], ['4', 1], ['3', 1], ['5', 1]],
        (ids) => `${ids[1]}=${ids[2]},${ids[0]}=${ids[3]},0=${ids[4]},`),
      question('_Текст', 'На диаграмме показаны оценки класса.<br/>[img]demo_chart[/img]<br/>Какая оценка встречается чаще всего? Ответ запишите словом.',
        [['четыре', 0]], () => ''),
    ],
  };
}

// zlib.crc32 is missing from older Node releases.
function crc32(data) {
  let c = ~0;
  for (const byte of data) {
    c ^= byte;
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xEDB88320 & -(c & 1));
  }
  return ~c >>> 0;
}

// A small bar chart, so the picture question has something to show.
function chartPng() {
  const w = 360, hgt = 200;
  const raw = Buffer.alloc((w * 3 + 1) * hgt, 255);
  const counts = [2, 5, 11, 6];
  for (let y = 0; y < hgt; y++) {
    raw[y * (w * 3 + 1)] = 0;
    for (let x = 0; x < w; x++) {
      const p = y * (w * 3 + 1) + 1 + x * 3;
      const bar = Math.floor((x - 40) / 80);
      const inBar = x >= 40 && bar < 4 && (x - 40) % 80 < 50 && y > 170 - counts[bar] * 14 && y < 170;
      if (inBar) { raw[p] = 70; raw[p + 1] = 110; raw[p + 2] = 180; }
      if (y === 170 && x >= 30 && x <= 340) { raw[p] = raw[p + 1] = raw[p + 2] = 0; }
    }
  }
  const chunk = (type, data) => {
    const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type), data]);
    const crc = Buffer.alloc(4); crc.writeUInt32BE(crc32(td));
    return Buffer.concat([len, td, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0); ihdr.writeUInt32BE(hgt, 4); ihdr[8] = 8; ihdr[9] = 2;
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

function randomInt(n) { return Math.floor(Math.random() * n); }

// Shuffles questions, and variants within each question (a matching
// question's columns each within itself), as the server does.
function shuffle(questions) {
  const n = questions.length;
  const swapDraws = (m, fn) => { for (let k = 0; k < m; k++) fn(); };
  if (n >= 2) swapDraws(3 * n, () => {
    const a = randomInt(n); let b; do { b = randomInt(n); } while (b === a);
    [questions[a], questions[b]] = [questions[b], questions[a]];
  });
  for (const q of questions) {
    const m = q.FVariants.length;
    if (m <= 1 || (q.FQuestionType === '_Соотв' && (m <= 3 || m % 2 === 1))) continue;
    swapDraws(3 * m + 1, () => {
      const a = randomInt(m);
      const draw = () => (q.FQuestionType === '_Соотв' ? randomInt(m >> 1) + (a >= m >> 1 ? m >> 1 : 0) : randomInt(m));
      let b; do { b = draw(); } while (b === a);
      [q.FVariants[a], q.FVariants[b]] = [q.FVariants[b], q.FVariants[a]];
    });
  }
}

// --- the server ----------------------------------------------------------

function decodeParams(text) {
  const out = [];
  if (!text) return out;
  for (const piece of text.split('&')) {
    if (!piece) continue;
    const at = piece.indexOf('=');
    const dec = (s) => { try { return decodeURIComponent(s.replace(/\+/g, ' ')); } catch (e) { return s; } };
    out.push(at < 0 ? [dec(piece), ''] : [dec(piece.slice(0, at)), dec(piece.slice(at + 1))]);
  }
  return out;
}

const isInt = (s) => /^-?\d+$/.test(String(s).trim());

export function createMock(options) {
  const opts = options || {};
  const base = demoBase();
  const state = {
    groups: [{ id: '1', name: '7А', deleted: '0' }, { id: '2', name: '8Б', deleted: '0' }],
    users: [
      { id: '1', fio: 'Иванов Иван', pass: passwordDigest(DEMO_PASSWORD), id_group: '1' },
      { id: '2', fio: 'Петрова Мария', pass: null, id_group: '1' },
      { id: '3', fio: 'Сидоров Пётр', pass: '', id_group: '2' },
    ],
    tests: [{ id: '1', subject: 'Демонстрационный тест', time_limit: opts.timeLimitMinutes == null ? 20 : opts.timeLimitMinutes, shuffle: 1 }],
    sessions: new Map(), // id -> { id, id_user, id_test, time_start, time_limit, status, cld, ans }
    results: new Map(), // id -> html
    saves: [], // every sheet taken with saveonly=1, for the tests to look at
    nextSession: 100,
    requests: [],
  };
  const images = new Map([['/images/demo_chart.jpg', chartPng()]]);
  const now = () => Math.floor(Date.now() / 1000);

  function findOpen(idUser, idTest) {
    for (const s of state.sessions.values()) {
      if (s.id_user === idUser && s.id_test === idTest && s.status === 0 && (s.time_start + s.time_limit > now() || s.time_limit <= 0)) return s;
    }
    return null;
  }

  function buildTest(idUser, idTest) {
    const open = findOpen(idUser, idTest);
    if (open) {
      const doc = JSON.parse(JSON.stringify(open.cld));
      doc.FInfo.userdata = open.ans || '';
      doc.FInfo.time_limit = open.time_limit - (now() - open.time_start);
      return doc;
    }
    const test = state.tests.find((t) => Number(t.id) === idTest);
    if (!test) return { error: 'Внимание: тест поврежден и не может быть сформирован\r\n\r\nЕсли сообщение будет повторяться - сообщите администратору' };
    const questions = JSON.parse(JSON.stringify(base.questions)).map((q) => ({ ...q, FBall: 1, FBaseID: base.id }));
    if (Number(test.shuffle) === 1) shuffle(questions);
    const id = state.nextSession++;
    const limit = Number(test.time_limit) * 60;
    const cld = {
      FQuestions: questions,
      FInfo: { id: 0, version: 0, subject: test.subject, theme: '', author: '', password: '', lang: 0, time_limit: limit, id_test: idTest, id_testing: id, time_start: now(), srs: 1000000 + randomInt(1000000), userdata: '' },
    };
    state.sessions.set(id, { id, id_user: idUser, id_test: idTest, time_start: now(), time_limit: limit, status: 0, cld, ans: null });
    return JSON.parse(JSON.stringify(cld));
  }

  function saveAnswers(sheet) {
    const s = state.sessions.get(Number(sheet.id_testing));
    if (!s) return;
    let merged = sheet;
    if (s.ans) {
      const stored = JSON.parse(s.ans);
      const nums = new Set(sheet.answers.map((a) => Number(a.num) || 0));
      merged = { ...sheet, answers: sheet.answers.concat(stored.answers.filter((a) => !nums.has(Number(a.num) || 0))) };
    }
    s.ans = JSON.stringify(merged);
  }

  function grade(sheet) {
    const id = Number(sheet.id_testing);
    // Named like the real server's pages: the session number and a token.
    const page = [...state.results.keys()].find((k) => k.startsWith(`/results/${id}-`)) ||
      `/results/${id}-${randomBytes(16).toString('hex')}.html`;
    const s = state.sessions.get(id);
    if (!s) return state.results.has(page) ? { path: page } : { error: 'Результаты не могут быть обработаны, сессия клиента не найдена' };
    if (Number(sheet.srs) !== s.cld.FInfo.srs) return { error: 'Запрос пришел не от того клиента' };
    const qs = s.cld.FQuestions;
    if (sheet.answers.length !== qs.length) return { error: 'Не удалось проверить ответы' };
    let full = 0, all = 0;
    const lines = [];
    qs.forEach((q, i) => {
      const a = sheet.answers[i];
      const got = check(q, String(a.key == null ? '' : a.key));
      full += got; all += q.FBall;
      // The cards of the real listing, with the key as it came for the answer.
      const [cls, verdict] = got >= q.FBall ? ['res-right', '✔ Верно'] : ['res-wrong', '✘ Неверно'];
      lines.push(`<article class="res-q ${cls}"><h2 class="res-title">Задание ${i + 1} <span class="res-verdict">${verdict}</span></h2>`,
        `<div class="res-text">${q.FQuestion}</div>`, `<div class="res-answer"><b>Ваш ответ:</b> ${String(a.key).replace(/</g, '&lt;')}</div>`,
        `<p class="res-points">Начислено: ${got} из ${q.FBall}</p></article>`);
    });
    const user = state.users.find((u) => Number(u.id) === s.id_user);
    const msg = `<b>${user ? user.fio : ''}</b><br/>Вы набрали ${full} из ${all}`;
    // The server's own template when it is there, filled as the listing is.
    const template = fs.existsSync(TEMPLATE) ? fs.readFileSync(TEMPLATE, 'utf8').replace(/^\uFEFF/, '')
      : '<!DOCTYPE html><html lang="ru"><head><meta charset="utf-8"><link rel="stylesheet" href="/lumora.css"></head>' +
        '<body class="result-page"><main><header><p class="subject">[test]</p><div class="msg">[msg]</div></header>' +
        '<section class="quests">[quests]</section></main></body></html>';
    const html = template.replace(/\[msg\]/gi, () => msg).replace(/\[test\]/gi, () => s.cld.FInfo.subject)
      .replace(/\[quests\]/gi, () => lines.join('\r\n'));
    state.results.set(page, '\uFEFF' + html.replace(/\[img\]/g, '<img src="/images/').replace(/\[\/img\]/g, '.jpg" alt="Рисунок" style="vertical-align: middle"/>'));
    state.sessions.delete(id);
    return { path: page };
  }

  function replyText(res, text, type) {
    if (type) res.setHeader('Content-Type', type);
    res.end(text);
  }

  function message(res, text) {
    replyText(res, '\uFEFFMSG ' + text.replace(/\r?\n/g, '\r\n') + '\r\n', 'text/plain; charset=utf-8');
  }

  function handle(req, res, body) {
    const url = new URL(req.url, 'http://localhost');
    let p = decodeURIComponent(url.pathname).replace(/\//g, '\\').split('..').join('');
    if (p === '\\') p = '\\index.html';
    const last = p.slice(p.lastIndexOf('\\'));
    let ext = last.includes('.') ? last.slice(last.lastIndexOf('.')).toLowerCase() : '';
    if (!ext) { ext = '.jsn'; p += '.jsn'; }
    const form = (req.headers['content-type'] || '') === 'application/x-www-form-urlencoded' ? body + '&' : '';
    const params = decodeParams(form + url.search.slice(1));
    const get = (name) => { const f = params.find(([k]) => k.toLowerCase() === name.toLowerCase()); return f ? f[1] : ''; };
    const exact = (name) => { const f = params.find(([k]) => k === name); return f ? f[1] : undefined; };
    state.requests.push({ path: p, params });
    const rows = (list) => replyText(res, JSON.stringify(list), 'text/plain; charset=utf-8');
    const notSet = () => replyText(res, 'ERROR - not all parameters set', 'text/plain; charset=utf-8');
    if (ext === '.jsn') {
      switch (p) {
        case '\\getgroups.jsn': return rows(state.groups.filter((g) => g.deleted === '0'));
        case '\\getusers.jsn': {
          const g = exact('id_group');
          if (g === undefined) return notSet();
          return rows(state.users.filter((u) => u.id_group === g).map((u) => ({ id: u.id, fio: u.fio, pass: u.pass ? '1' : '' })));
        }
        case '\\gettests.jsn': return rows(state.tests.map((t) => ({ id: t.id, subject: t.subject, time_limit: String(t.time_limit), quest_count: String(base.questions.length) })));
        case '\\checkauth.jsn': {
          const id = exact('id_user'); const pass = exact('pass');
          if (id === undefined || pass === undefined) return notSet();
          const u = state.users.find((x) => x.id === id);
          const ok = u && (u.pass === pass || (pass === '' && u.pass == null));
          return rows([{ res: ok ? '1' : '0' }]);
        }
        case '\\gettest.jsn': {
          if (!isInt(get('id_user')) || !isInt(get('id_test')) || !isInt(get('prepare'))) return replyText(res, 'ERROR - not all parameters set');
          const doc = buildTest(Number(get('id_user')), Number(get('id_test')));
          if (doc.error) return message(res, doc.error);
          if (Number(get('prepare')) !== 0) return replyText(res, 'OK');
          // Keys and expected texts stay here; the pupil's page never sees them.
          for (const q of doc.FQuestions) {
            q.FKey = '';
            if (q.FQuestionType === '_Текст') for (const v of q.FVariants) v.value = '';
          }
          if (opts.rewriteTest) opts.rewriteTest(doc);
          const text = JSON.stringify(doc).replace(/\[img\]/g, '<img src=\\"/images/').replace(/\[\/img\]/g, '.jpg\\"  style=\\"vertical-align: middle\\"/>')
            .replace(/[\x00-\x1f]/g, '');
          return replyText(res, '\uFEFF' + text + '\r\n', 'text/plain; charset=utf-8');
        }
        case '\\getresult.jsn': {
          if (!isInt(get('saveonly'))) return replyText(res, 'ERROR - not all parameters set');
          let sheet;
          try {
            sheet = JSON.parse(get('data'));
            if (!sheet || !Array.isArray(sheet.answers)) throw new Error('no answers');
          } catch (e) { return message(res, 'Ошибка обработки соединения'); }
          if (sheet.answers.length === 0) return message(res, 'Внимание! Сервер не отвечает на запросы, обратитесь к администратору');
          saveAnswers(sheet);
          if (Number(get('saveonly')) === 1) { state.saves.push(sheet); return replyText(res, 'OK'); }
          const r = grade(sheet);
          return r.path ? replyText(res, r.path) : message(res, r.error);
        }
        default: return res.end();
      }
    }
    const type = TYPES[ext];
    if (type) res.setHeader('Content-Type', type);
    const webPath = p.replace(/\\/g, '/');
    if (webPath.startsWith('/results/')) return res.end(state.results.get(webPath) || 'File not found');
    if (images.has(webPath)) return res.end(images.get(webPath));
    const file = path.join(opts.htmlDir || HTML_DIR, webPath);
    fs.readFile(file, (err, data) => res.end(err ? 'File not found' : data));
  }

  const sockets = new Set();
  let server = null;
  let port = opts.port || 0;
  const mock = {
    state,
    base,
    get url() { return `http://127.0.0.1:${port}`; },
    async start() {
      server = http.createServer((req, res) => {
        const chunks = [];
        req.on('data', (c) => chunks.push(c));
        req.on('end', () => {
          try { handle(req, res, Buffer.concat(chunks).toString('utf8')); } catch (e) { message(res, 'Ошибка обработки соединения'); }
        });
      });
      server.on('connection', (s) => { sockets.add(s); s.on('close', () => sockets.delete(s)); });
      await new Promise((resolve, reject) => { server.once('error', reject); server.listen(port, '127.0.0.1', resolve); });
      port = server.address().port;
      return mock;
    },
    // Stops answering at once, open connections included, like a server switched off.
    async stop() {
      if (!server) return;
      const s = server; server = null;
      for (const sock of sockets) sock.destroy();
      await new Promise((resolve) => s.close(resolve));
    },
    savedSheet(idTesting) {
      const s = state.sessions.get(Number(idTesting));
      return s && s.ans ? JSON.parse(s.ans) : null;
    },
    session(idTesting) { return state.sessions.get(Number(idTesting)); },
  };
  return mock;
}

// Run on its own: node tests/client/mock-server.mjs [port]
if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const m = createMock({ port: Number(process.argv[2]) || 8089 });
  await m.start();
  console.log(`mock server at ${m.url} (pupil "Иванов Иван", password ${DEMO_PASSWORD})`);
}
