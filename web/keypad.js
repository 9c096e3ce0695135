// A numeric keypad and the number being typed on it, shared by the input
// mask, the parameter input and the login.

import { onPress } from './press.js';
import { t } from './texts.js';

export const maxDigits = 9;

// The typed text of one number. The first key after opening replaces the
// shown value, as operators expect of a keypad that opens with a value.
export class NumberEntry {
  constructor(initial = '', { allowMinus = false } = {}) {
    this.text = initial;
    this.fresh = true;
    this.allowMinus = allowMinus;
  }

  press(key) {
    if (this.fresh && key !== 'back') this.text = '';
    this.fresh = false;
    if (key === 'clear') this.text = '';
    else if (key === 'back') this.text = this.text.slice(0, -1);
    else if (key === 'minus') {
      if (this.allowMinus) this.text = this.text.startsWith('-') ? this.text.slice(1) : `-${this.text}`;
    } else if (/^\d$/.test(key) && this.text.replace('-', '').length < maxDigits) {
      this.text = this.text === '0' ? key : this.text === '-0' ? `-${key}` : this.text + key;
    }
  }

  // The whole number typed, or null.
  value() {
    return /^-?\d+$/.test(this.text) ? Number(this.text) : null;
  }
}

// Keys of a physical keyboard as keypad keys.
export function keypadKeyOf(ev) {
  if (/^\d$/.test(ev.key)) return ev.key;
  if (ev.key === 'Backspace') return 'back';
  if (ev.key === 'Delete') return 'clear';
  if (ev.key === '-') return 'minus';
  if (ev.key === 'Enter') return 'ok';
  if (ev.key === 'Escape') return 'cancel';
  return null;
}

// Builds the 4 x 3 digit block; onKey gets '0'..'9', 'back', 'clear' or 'minus'.
export function digitBlock(onKey, { withMinus = false } = {}) {
  const block = document.createElement('div');
  block.className = 'digits';
  const layout = ['7', '8', '9', '4', '5', '6', '1', '2', '3', withMinus ? 'minus' : 'clear', '0', 'back'];
  const labels = { back: '⌫', clear: 'C', minus: '±' };
  const titles = { back: 'backspace', clear: 'clear', minus: 'minus' };
  for (const key of layout) {
    const b = block.appendChild(document.createElement('button'));
    b.type = 'button';
    b.className = `pad-key${/^\d$/.test(key) ? '' : ' pad-fn'}`;
    b.dataset.keypad = key;
    b.textContent = labels[key] ?? key;
    if (titles[key]) b.title = t(titles[key]);
    onPress(b, () => onKey(key));
  }
  return block;
}

export function actionButton(kind, onClick) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = `pad-action ${kind}`;
  b.dataset.keypad = kind;
  onPress(b, onClick);
  return b;
}

// A number in the form the station shows limits ("23", "0.5").
export function numberText(n) {
  if (n === null || n === undefined || Number.isNaN(Number(n))) return '';
  return String(Number(n));
}

export function parseLimit(v) {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v !== 'string' || v.trim() === '') return null;
  const n = Number(v.trim().replace(',', '.'));
  return Number.isFinite(n) ? n : null;
}
