// A modal question with two buttons, kept inside the page (no browser pop-up,
// which phones and kiosk browsers show badly or block).
import { h } from './dom.js';

export function askConfirm({ title, text, ok, cancel }) {
  return new Promise((resolve) => {
    const before = document.activeElement;
    const close = (result) => {
      document.removeEventListener('keydown', onKey, true);
      overlay.remove();
      if (before && before.focus) before.focus();
      resolve(result);
    };
    const okBtn = h('button', { class: 'btn btn-primary', type: 'button', onclick: () => close(true) }, ok);
    const cancelBtn = h('button', { class: 'btn', type: 'button', onclick: () => close(false) }, cancel);
    const box = h('div', { class: 'dialog', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'dlg-title', 'aria-describedby': 'dlg-text' },
      h('h2', { id: 'dlg-title' }, title),
      h('p', { id: 'dlg-text', class: 'dialog-text' }, text),
      h('div', { class: 'dialog-buttons' }, cancelBtn, okBtn));
    const overlay = h('div', { class: 'overlay' }, box);
    function onKey(e) {
      if (e.key === 'Escape') { e.preventDefault(); close(false); }
      else if (e.key === 'Tab') {
        // Keep the focus inside the dialog.
        const items = [cancelBtn, okBtn];
        const at = items.indexOf(document.activeElement);
        e.preventDefault();
        items[(at + (e.shiftKey ? items.length - 1 : 1)) % items.length].focus();
      }
    }
    document.addEventListener('keydown', onKey, true);
    document.body.appendChild(overlay);
    cancelBtn.focus();
  });
}
