// A modal question kept inside the page (no browser pop-up, which phones and
// kiosk browsers show badly or block): two buttons, and whatever else the
// caller puts between the text and them.
import { h } from './dom.js';

// extra(close): nodes shown under the text; their buttons may close the
// dialog with a value of their own. Resolves with true (ok), false (cancel,
// Escape) or that value.
export function askConfirm({ title, text, ok, cancel, extra }) {
  return new Promise((resolve) => {
    const before = document.activeElement;
    let closed = false;
    const close = (result) => {
      if (closed) return;
      closed = true;
      document.removeEventListener('keydown', onKey, true);
      overlay.remove();
      if (before && before.focus && before.isConnected) before.focus();
      resolve(result);
    };
    const okBtn = h('button', { class: 'btn btn-primary', type: 'button', onclick: () => close(true) }, ok);
    const cancelBtn = h('button', { class: 'btn', type: 'button', onclick: () => close(false) }, cancel);
    const box = h('div', { class: 'dialog', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'dlg-title', 'aria-describedby': 'dlg-text' },
      h('h2', { id: 'dlg-title' }, title),
      h('p', { id: 'dlg-text', class: 'dialog-text' }, text),
      extra ? extra(close) : null,
      h('div', { class: 'dialog-buttons' }, cancelBtn, okBtn));
    const overlay = h('div', { class: 'overlay' }, box);
    function onKey(e) {
      if (e.key === 'Escape') { e.preventDefault(); close(false); }
      else if (e.key === 'Tab') {
        // Keep the focus inside the dialog.
        const items = Array.from(box.querySelectorAll('button:not([disabled])'));
        const at = items.indexOf(document.activeElement);
        e.preventDefault();
        const next = at < 0 ? 0 : (at + (e.shiftKey ? items.length - 1 : 1)) % items.length;
        items[next].focus();
      }
    }
    document.addEventListener('keydown', onKey, true);
    document.body.appendChild(overlay);
    cancelBtn.focus();
  });
}
