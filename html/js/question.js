// The answer controls of one question. Every control is a native input or
// button, so keyboard, mouse and touch all work the same way; sequences can
// also be dragged by their handle.
import { h } from './dom.js';
import { renderRich, richToPlain } from './richtext.js';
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

// ctx: { question, num, key, hintId, describedBy, letters, onChange(key), onEnter() }
// letters: the test's alphabet of variant letters (FInfo.letters).
// hintId names the element that says what to do: each kind's group of
// controls is named by it, so a screen reader says it on entering; the
// question itself (describedBy) is read as the group's description.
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
  const box = h('div', {
    class: 'choices', role: many ? 'group' : 'radiogroup', 'aria-labelledby': ctx.hintId, 'aria-describedby': ctx.describedBy,
  });
  const inputs = [];
  // A single answer, once chosen, can be taken back: radio buttons alone
  // cannot be unchosen.
  const clearBtn = many ? null : h('button', { type: 'button', class: 'btn btn-clear' }, 'Очистить ответ');
  const showClear = () => { if (clearBtn) clearBtn.hidden = !inputs.some((x) => x.checked); };
  (q.FVariants || []).forEach((v, i) => {
    const id = Number(v.id);
    const input = h('input', {
      type: many ? 'checkbox' : 'radio', name: `q${ctx.num}`, value: String(id), class: 'choice-input',
      id: `q${ctx.num}v${id}`,
    });
    input.checked = chosen.has(id);
    input.addEventListener('change', () => {
      ctx.onChange(many ? keyForMany(q, inputs.filter((x) => x.checked).map((x) => Number(x.value))) : keyForOne(id));
      showClear();
    });
    inputs.push(input);
    box.appendChild(h('label', { class: 'choice', for: input.id },
      input, h('span', { class: 'mark', 'aria-hidden': 'true' }, letter(i, ctx.letters)), rich('span', 'choice-text', v.value)));
  });
  if (!clearBtn) return box;
  clearBtn.addEventListener('click', () => {
    for (const x of inputs) x.checked = false;
    ctx.onChange(keyForOne(null));
    showClear();
    if (inputs.length) inputs[0].focus();
  });
  showClear();
  return h('div', { class: 'choice-box' }, box, clearBtn);
}

function sequenceList(ctx) {
  const q = ctx.question;
  const byId = new Map((q.FVariants || []).map((v) => [Number(v.id), v]));
  let order = sequenceOrder(q, ctx.key);
  let answered = isAnswered(ctx.key);
  const wrap = h('div', { class: 'sequence', role: 'group', 'aria-labelledby': ctx.hintId, 'aria-describedby': ctx.describedBy });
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
      const name = richToPlain(byId.get(id).value) || `пункт ${i + 1}`;
      const up = h('button', { type: 'button', class: 'btn btn-icon', 'aria-label': `Выше: ${name}`, 'data-dir': 'up' }, '▲');
      const down = h('button', { type: 'button', class: 'btn btn-icon', 'aria-label': `Ниже: ${name}`, 'data-dir': 'down' }, '▼');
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

// Each lettered item gets one group of choices, the other column's items,
// shown and named by their own text: a pupil never has to translate a
// position into an item. A group is one tab stop; the arrow keys move within
// it and Space or Enter picks, so walking along does not take an item away
// from another letter on the way. Picking the chosen item again takes it back.
function matchTable(ctx) {
  const q = ctx.question;
  const { left, right } = matchColumns(q);
  let key = ctx.key;
  const rows = h('div', { class: 'match', role: 'group', 'aria-labelledby': ctx.hintId, 'aria-describedby': ctx.describedBy });
  const groups = [];
  left.forEach((lv, i) => {
    const labelId = `q${ctx.num}m${lv.id}`;
    const group = h('div', { class: 'chips', role: 'radiogroup', 'aria-labelledby': labelId });
    const chips = right.map((rv) => {
      const chip = h('button', {
        type: 'button', role: 'radio', class: 'chip', 'data-left': String(lv.id), 'data-right': String(rv.id),
        'aria-label': richToPlain(rv.value) || 'Рисунок',
      }, rich('span', 'chip-text', rv.value));
      chip.addEventListener('click', () => {
        key = chooseMatch(q, key, lv.id, rv.id);
        ctx.onChange(key);
        paint();
        chip.focus();
      });
      group.appendChild(chip);
      return chip;
    });
    group.addEventListener('keydown', (e) => {
      const at = chips.indexOf(document.activeElement);
      if (at < 0) return;
      const to = { ArrowRight: at + 1, ArrowDown: at + 1, ArrowLeft: at - 1, ArrowUp: at - 1, Home: 0, End: chips.length - 1 }[e.key];
      if (to === undefined) return;
      e.preventDefault();
      const next = chips[(to + chips.length) % chips.length];
      for (const c of chips) c.tabIndex = c === next ? 0 : -1;
      next.focus();
    });
    groups.push(chips);
    rows.appendChild(h('div', { class: 'match-row' },
      h('div', { class: 'match-left-text', id: labelId },
        h('span', { class: 'mark' }, letter(i, ctx.letters)), rich('span', 'choice-text', lv.value)),
      group));
  });
  function paint() {
    const pairs = matchPairs(q, key);
    for (const chips of groups) {
      let stop = null;
      for (const c of chips) {
        const on = pairs.get(Number(c.getAttribute('data-left'))) === Number(c.getAttribute('data-right'));
        c.setAttribute('aria-checked', on ? 'true' : 'false');
        if (on || (!stop && c === document.activeElement)) stop = c;
      }
      stop = stop || chips[0];
      for (const c of chips) c.tabIndex = c === stop ? 0 : -1;
    }
  }
  paint();
  return rows;
}

function textAnswer(ctx) {
  // The variant of a text question holds the expected answer: never shown.
  const input = h('input', {
    type: 'text', class: 'text-answer', id: `q${ctx.num}text`, autocomplete: 'off', spellcheck: 'false',
    autocapitalize: 'off', maxlength: '500', 'aria-describedby': [ctx.hintId, ctx.describedBy].filter(Boolean).join(' '),
  });
  input.value = ctx.key || '';
  input.addEventListener('input', () => ctx.onChange(input.value));
  // Enter is how a typed answer is finished: save it and go on.
  input.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.isComposing) return;
    e.preventDefault();
    if (ctx.onEnter) ctx.onEnter();
  });
  return h('div', { class: 'text-box' }, h('label', { class: 'text-label', for: input.id }, 'Ваш ответ:'), input);
}
