// The magnifier: where the grid is drawn smaller than a finger, a tap on the
// grid opens its day large over the screen. Every element in it presses
// exactly what the grid element would (same control, index and event), so the
// keypad, the switch and every rule of the component behave as from the grid.

import { el } from './dom.js';
import { cellOf, shifts } from './grid.js';
import { onPress } from './press.js';
import { cssColour, setPicture } from './screen.js';
import { t } from './texts.js';

const columns = [['Sollwert', 'switch'], ['Stunden', 'hour'], ['DoppelPunkt', 'colon'], ['Minuten', 'minute'], ['Ziel', 'target']];
const storageKey = 'corvel.magnifier';

export class Magnifier {
  // press(control): sends the control's press; blocked(): true (after telling the
  // operator why) when a press cannot go now.
  constructor(stage, view, { press, blocked }) {
    this.view = view;
    this.press = press;
    this.blocked = blocked;
    this.day = null;
    this.root = el('div', 'magnifier', stage);
    this.root.dataset.role = 'magnifier';
    this.root.hidden = true;
    this.root.setAttribute('role', 'dialog');
    const head = el('div', 'magnifier-head', this.root);
    this.title = el('div', 'magnifier-title', head);
    this.closeKey = el('button', 'magnifier-close', head);
    this.closeKey.type = 'button';
    this.closeKey.dataset.role = 'magnifier-close';
    this.closeKey.textContent = '✕';
    onPress(this.closeKey, () => this.close());
    this.rows = [];
    for (const shift of shifts) {
      const row = el('div', 'magnifier-row', this.root);
      const label = el('div', 'magnifier-shift', row);
      const cells = columns.map(([name, kind]) => {
        const e = el(name === 'Sollwert' ? 'button' : 'div', `magnifier-el ${kind}`, row);
        e.dataset.name = name;
        if (name === 'Sollwert') {
          e.type = 'button';
          const img = el('img', '', e);
          img.alt = '';
          img.draggable = false;
        } else {
          el('span', 'text', e);
        }
        if (name !== 'DoppelPunkt') {
          onPress(e, () => {
            // A dimmed element takes the press too: what cannot act says why.
            const control = this.view.control(name, Number(e.dataset.index));
            if (control && !this.blocked()) this.press(control);
          }, { buttons: [0, 2] });
        }
        return e;
      });
      this.rows.push({ label, cells });
    }
  }

  get enabled() {
    return localStorage.getItem(storageKey) !== 'off';
  }

  set enabled(on) {
    localStorage.setItem(storageKey, on ? 'on' : 'off');
    if (!on) this.close();
  }

  get isOpen() {
    return this.day !== null;
  }

  open(day) {
    this.day = day;
    this.root.hidden = false;
    // Beside the keypad, which opens on the right for Sunday to Tuesday and on the left for the others.
    this.root.classList.toggle('right', day > 3);
    this.render();
  }

  close() {
    this.day = null;
    this.root.hidden = true;
  }

  render() {
    if (this.day === null) return;
    const day = this.day;
    this.title.textContent = this.view.control('SoSa', day)?.props.text ?? '';
    this.rows.forEach((row, i) => {
      const shift = i + 1, cell = cellOf(day, shift);
      row.label.textContent = this.view.control('Schicht', shift)?.props.text ?? '';
      row.cells.forEach((e) => {
        const control = this.view.control(e.dataset.name, cell);
        e.dataset.index = String(cell);
        const p = control?.props ?? {};
        e.hidden = p.visible === false;
        e.classList.toggle('disabled', p.enabled === false);
        e.style.backgroundColor = cssColour(p.backColor);
        const grid = control?.el;
        e.classList.toggle('changed', !!grid?.classList.contains('changed'));
        e.classList.toggle('low-contrast', !!grid?.classList.contains('low-contrast'));
        if (e.dataset.name === 'Sollwert') {
          setPicture(e.querySelector('img'), p.picture);
        } else {
          e.querySelector('.text').textContent = p.text ?? (e.dataset.name === 'DoppelPunkt' ? ':' : '');
          e.style.color = cssColour(p.foreColor);
        }
      });
    });
    this.closeKey.title = t('close');
  }
}
