// The answer controls of one question. Every control is a native input or
// button, so keyboard, mouse and touch all work the same way; sequences can
// also be dragged by their handle.
import { h } from './dom.js';
import { renderRich } from './richtext.js';
import {
  KIND_ONE, KIND_MANY, KIND_SEQUENCE, KIND_MATCH, KIND_TEXT,
  chosenIds, keyForOne, keyForMany, keyForSequence, sequenceOrder, moveItem,
  matchColumns, matchPairs, chooseMatch, letter, isAnswered,
} from './answers.js';

function rich(tag, cls, source) {
  const el = h(tag, { class: cls });
  renderRich(el, source);
  return el;
}

// ctx: { question, num, key, seed, onChange(key) }
export function renderAnswer(ctx) {
  switch (ctx.question.FQuestionType) {
    case KIND_ONE: return choiceList(ctx, false);
    case KIND_MANY: return choiceList(ctx, true);
    case KIND_SEQUENCE: return sequenceList(ctx);
    case KIND_MATCH: return matchTable(ctx);
    case KIND_TEXT: return textAnswer(ctx);
    default: return h('p', { class: 'hint' }, 'Этот вид задания не поддерживается.');
  }
}

function choiceList(ctx, many) {
  const q = ctx.question;
  const chosen = new Set(chosenIds(ctx.key));
  const box = h('div', { class: 'choices', role: many ? 'group' : 'radiogroup', 'aria-label': 'Варианты ответа' });
  const inputs = [];
  (q.FVariants || []).forEach((v, i) => {
    const id = Number(v.id);
    const input = h('input', {
      type: many ? 'checkbox' : 'radio', name: `q${ctx.num}`, value: String(id), class: 'choice-input',
      id: `q${ctx.num}v${id}`,
    });
    input.checked = chosen.has(id);
    input.addEventListener('change', () => {
      ctx.onChange(many ? keyForMany(q, inputs.filter((x) => x.checked).map((x) => Number(x.value))) : keyForOne(id));
    });
    inputs.push(input);
    box.appendChild(h('label', { class: 'choice', for: input.id },
      input, h('span', { class: 'mark', 'aria-hidden': 'true' }, letter(i)), rich('span', 'choice-text', v.value)));
  });
  return box;
}

function sequenceList(ctx) {
  const q = ctx.question;
  const byId = new Map((q.FVariants || []).map((v) => [Number(v.id), v]));
  let order = sequenceOrder(q, ctx.key, ctx.seed);
  let answered = isAnswered(ctx.key);
  const wrap = h('div', { class: 'sequence' });
  const list = h('ol', { class: 'seq-list', 'aria-label': 'Порядок ответа' });
  const accept = h('button', { type: 'button', class: 'btn seq-accept' }, 'Оставить такой порядок');
  accept.addEventListener('click', () => commit(order, null));
  const status = h('p', { class: 'seq-status', 'aria-live': 'polite' });

  function commit(next, focus) {
    order = next;
    answered = true;
    ctx.onChange(keyForSequence(order));
    draw(focus);
  }

  function draw(focus) {
    list.textContent = '';
    order.forEach((id, i) => {
      const up = h('button', { type: 'button', class: 'btn btn-icon', 'aria-label': `Выше: пункт ${i + 1}`, 'data-dir': 'up' }, '▲');
      const down = h('button', { type: 'button', class: 'btn btn-icon', 'aria-label': `Ниже: пункт ${i + 1}`, 'data-dir': 'down' }, '▼');
      up.disabled = i === 0;
      down.disabled = i === order.length - 1;
      up.addEventListener('click', () => commit(moveItem(order, i, i - 1), { id, dir: 'up' }));
      down.addEventListener('click', () => commit(moveItem(order, i, i + 1), { id, dir: 'down' }));
      const handle = h('span', { class: 'seq-handle', 'aria-hidden': 'true', title: 'Перетащите' }, '⠿');
      const li = h('li', { class: 'seq-item', 'data-id': String(id) },
        handle, h('span', { class: 'seq-num', 'aria-hidden': 'true' }, String(i + 1)),
        rich('span', 'seq-text', byId.get(id).value), h('span', { class: 'seq-buttons' }, up, down));
      enableDrag(handle, li);
      list.appendChild(li);
    });
    accept.hidden = answered;
    status.textContent = answered ? '' : 'Порядок ещё не выбран: переставьте пункты или оставьте их как есть.';
    if (focus) {
      const li = list.querySelector(`[data-id="${focus.id}"]`);
      const btn = li && (li.querySelector(`[data-dir="${focus.dir}"]:not([disabled])`) || li.querySelector('button:not([disabled])'));
      if (btn) btn.focus();
    }
  }

  // Dragging with mouse or finger: the item follows the pointer among its
  // neighbours and the order is taken when it is let go.
  function enableDrag(handle, li) {
    handle.addEventListener('pointerdown', (e) => {
      if (e.button !== undefined && e.button !== 0) return;
      e.preventDefault();
      if (handle.setPointerCapture) handle.setPointerCapture(e.pointerId);
      li.classList.add('dragging');
      const move = (ev) => {
        const items = Array.from(list.children);
        const rest = items.filter((x) => x !== li);
        let before = null;
        for (const other of rest) {
          const r = other.getBoundingClientRect();
          if (ev.clientY < r.top + r.height / 2) { before = other; break; }
        }
        if (before !== li.nextSibling || (!before && list.lastChild !== li)) list.insertBefore(li, before);
      };
      const up = () => {
        handle.removeEventListener('pointermove', move);
        handle.removeEventListener('pointerup', up);
        handle.removeEventListener('pointercancel', up);
        li.classList.remove('dragging');
        const next = Array.from(list.children).map((x) => Number(x.getAttribute('data-id')));
        if (next.join() !== order.join()) commit(next, null); else draw(null);
      };
      handle.addEventListener('pointermove', move);
      handle.addEventListener('pointerup', up);
      handle.addEventListener('pointercancel', up);
    });
  }

  draw(null);
  wrap.append(list, status, accept);
  return wrap;
}

function matchTable(ctx) {
  const q = ctx.question;
  const { left, right } = matchColumns(q);
  let key = ctx.key;
  const wrap = h('div', { class: 'match' });
  const rightList = h('ol', { class: 'match-right', 'aria-label': 'Пункты с номерами' });
  right.forEach((v, j) => rightList.appendChild(h('li', { class: 'match-right-item' },
    h('span', { class: 'mark', 'aria-hidden': 'true' }, String(j + 1)), rich('span', 'choice-text', v.value))));
  const rows = h('div', { class: 'match-left' });
  const chips = [];
  left.forEach((lv, i) => {
    const group = h('div', { class: 'chips', role: 'group', 'aria-label': `Номер для пункта ${letter(i)}` });
    right.forEach((rv, j) => {
      const chip = h('button', { type: 'button', class: 'chip', 'data-left': String(lv.id), 'data-right': String(rv.id), 'aria-label': `${letter(i)} — ${j + 1}` }, String(j + 1));
      chip.addEventListener('click', () => {
        key = chooseMatch(q, key, lv.id, rv.id);
        ctx.onChange(key);
        paint();
      });
      chips.push(chip);
      group.appendChild(chip);
    });
    rows.appendChild(h('div', { class: 'match-row' },
      h('div', { class: 'match-left-text' }, h('span', { class: 'mark', 'aria-hidden': 'true' }, letter(i)), rich('span', 'choice-text', lv.value)),
      group));
  });
  function paint() {
    const pairs = matchPairs(q, key);
    for (const c of chips) {
      const on = pairs.get(Number(c.getAttribute('data-left'))) === Number(c.getAttribute('data-right'));
      c.setAttribute('aria-pressed', on ? 'true' : 'false');
    }
  }
  paint();
  wrap.append(rows, h('div', { class: 'match-right-box' }, h('p', { class: 'match-caption' }, 'Пункты с номерами:'), rightList));
  return wrap;
}

function textAnswer(ctx) {
  // The variant of a text question holds the expected answer: never shown.
  const input = h('input', {
    type: 'text', class: 'text-answer', id: `q${ctx.num}text`, autocomplete: 'off', spellcheck: 'false',
    autocapitalize: 'off', maxlength: '500', 'aria-label': 'Ваш ответ',
  });
  input.value = ctx.key || '';
  input.addEventListener('input', () => ctx.onChange(input.value));
  return h('div', { class: 'text-box' }, h('label', { class: 'text-label', for: input.id }, 'Ваш ответ:'), input);
}
