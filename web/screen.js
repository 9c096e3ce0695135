// The station's controls on the page: every control of the snapshot at its
// position and size, with the properties the station sends. Twips become
// pixels of the station's screen; the whole stage is then scaled to the window.

import { onPress } from './press.js';

// Colours come as 32-bit values with red in the low byte.
export function cssColour(value) {
  if (typeof value !== 'number') return '';
  const r = value & 0xff, g = (value >> 8) & 0xff, b = (value >> 16) & 0xff;
  return `rgb(${r}, ${g}, ${b})`;
}

// A font class such as "LSU16": bold sans-serif of that many points.
export function fontClassSize(fontClass) {
  const m = /^LSU(\d+)$/i.exec(String(fontClass ?? ''));
  return m ? Number(m[1]) : null;
}

// What the station's screen model says of the plan (its "plan" key): the cell that
// runs, the values that differ from the plan taken over, those the check finds
// fault with and the first of them in words, the value the keypad edits,
// parameter mode and the panel's last write. A value named by its cell alone
// stands for the whole cell.
export function planStateOf(p) {
  const values = (list) => (Array.isArray(list) ? list : []).map((c) => (typeof c === 'number' ? { cell: c, field: null } : c));
  return {
    running: Number.isInteger(p?.running) ? p.running : null,
    changed: values(p?.changed),
    faults: values(p?.faults),
    fault: p?.fault ?? null,
    edited: p?.edited ?? null,
    parameterMode: p?.parameterMode === true,
    editable: { times: p?.editable?.times !== false, targets: p?.editable?.targets !== false },
    written: p?.written ?? null,
  };
}

// The grid's controls of each field of a cell.
export const fieldControls = { start: ['Stunden', 'Minuten'], switch: ['Sollwert'], target: ['Ziel'] };

export function keyOf(name, index) {
  return `${name}#${index ?? 0}`;
}

// Controls whose press the component handles as MouseDown, and buttons it handles as Click.
export const pressable = new Set(['Stunden', 'Minuten', 'Sollwert', 'Ziel']);
const values = new Set(['Stunden', 'Minuten', 'Ziel']);
const clickable = new Set(['SchichtAuffuellen', 'ZielAuffuellen']);
// Kinds the stage draws itself; companion controls are drawn by their own views.
const drawn = new Set(['label', 'key', 'shape']);
const designWidth = 1280;

export class StageView {
  constructor(stage, actions) {
    this.stage = stage;
    this.actions = actions;
    this.controls = new Map();
    this.screen = null;
    this.plan = planStateOf(null);
    this.cssUnit = 1;  // pixels of the stage per CSS pixel of the window, at least 1 (the page sets it)
  }

  get twipsPerPixel() {
    return Number(this.screen?.twipsPerPixel) > 0 ? Number(this.screen.twipsPerPixel) : 15;
  }

  // The stage is drawn in pixels of the 1280 design whatever the station's
  // resolution, so that the page's own frame (keypads, bars, dialogs) keeps its
  // proportions to the component; the whole stage is then scaled to the window.
  get pixelsPerTwip() {
    const resolution = Number(this.screen?.resolution) > 0 ? Number(this.screen.resolution) : designWidth;
    return designWidth / resolution / this.twipsPerPixel;
  }

  px(twips) {
    return `${(Number(twips) || 0) * this.pixelsPerTwip}px`;
  }

  // Points to pixels (one point is 20 twips).
  pointsPx(points) {
    return `${points * 20 * this.pixelsPerTwip}px`;
  }

  get widthPx() {
    return (Number(this.screen?.width) || 19200) * this.pixelsPerTwip;
  }

  get heightPx() {
    return (Number(this.screen?.height) || 15360) * this.pixelsPerTwip;
  }

  control(name, index = 0) {
    return this.controls.get(keyOf(name, index));
  }

  load(screen) {
    this.screen = screen;
    this.controls.clear();
    this.stage.replaceChildren();
    for (const c of screen.controls ?? []) {
      const control = { name: c.name, index: c.index ?? 0, kind: c.kind, props: { ...c.props }, el: null };
      this.controls.set(keyOf(control.name, control.index), control);
      if (drawn.has(control.kind)) {
        control.el = this.create(control);
        this.stage.appendChild(control.el);
      }
      this.draw(control);
    }
    this.extendHits();
  }

  // A finger needs more room than the drawn elements of the grid: each press
  // area reaches into the free space around its element, up to half the gap to
  // the next element, so that neighbours never share a spot.
  extendHits() {
    const most = 8;
    const boxes = [];
    for (const c of this.controls.values()) {
      if (!c.el || !(pressable.has(c.name) || clickable.has(c.name) || c.name === 'DoppelPunkt')) continue;
      const p = c.props;
      const f = this.pixelsPerTwip;
      const left = Number(p.left) * f, top = Number(p.top) * f;
      boxes.push({ c, left, top, right: left + Number(p.width) * f, bottom: top + Number(p.height) * f });
    }
    const overlaps = (a0, a1, b0, b1) => a0 < b1 && b0 < a1;
    for (const a of boxes) {
      const hit = a.c.el.querySelector('.hit');
      if (!hit) continue;
      const room = { left: most * 2, right: most * 2, top: most * 2, bottom: most * 2 };
      for (const b of boxes) {
        if (b === a) continue;
        if (overlaps(a.top, a.bottom, b.top, b.bottom)) {
          if (b.right <= a.left) room.left = Math.min(room.left, a.left - b.right);
          if (b.left >= a.right) room.right = Math.min(room.right, b.left - a.right);
        }
        if (overlaps(a.left, a.right, b.left, b.right)) {
          if (b.bottom <= a.top) room.top = Math.min(room.top, a.top - b.bottom);
          if (b.top >= a.bottom) room.bottom = Math.min(room.bottom, b.top - a.bottom);
        }
      }
      for (const side of ['left', 'right', 'top', 'bottom']) hit.style[side] = `${-Math.min(most, room[side] / 2)}px`;
    }
  }

  // Merges changed properties; returns the controls that changed.
  update(changes) {
    const touched = [];
    for (const c of changes ?? []) {
      const control = this.control(c.name, c.index);
      if (!control) continue;
      if (c.props && Array.isArray(c.props.keys) && Array.isArray(control.props.keys)) {
        c.props = { ...c.props, keys: mergeKeys(control.props.keys, c.props.keys) };
      }
      Object.assign(control.props, c.props);
      this.draw(control);
      touched.push(control);
    }
    return touched;
  }

  create(control) {
    const el = document.createElement(control.kind === 'key' ? 'button' : 'div');
    el.className = `ctl ${control.kind}`;
    el.dataset.name = control.name;
    el.dataset.index = String(control.index);
    if (control.kind === 'label') {
      el.appendChild(document.createElement('span')).className = 'text';
    }
    if (control.kind === 'key') {
      el.type = 'button';
      const img = el.appendChild(document.createElement('img'));
      img.alt = '';
      img.draggable = false;
    }
    if (control.name === 'FehlerText') el.classList.add('error-line');
    if (values.has(control.name)) el.classList.add('value');
    // A dimmed element takes the press too: the page says why it cannot act.
    const always = () => true;
    if (pressable.has(control.name)) {
      el.classList.add('pressable');
      el.appendChild(document.createElement('span')).className = 'hit';
      onPress(el, (down) => this.actions.press(control, down), { enabled: always, buttons: [0, 2] });
    }
    if (clickable.has(control.name)) {
      el.classList.add('pressable');
      el.appendChild(document.createElement('span')).className = 'hit';
      onPress(el, () => this.actions.click(control), { enabled: always });
    }
    return el;
  }

  draw(control) {
    if (control.kind === 'userControl') return this.drawBackground(control);
    const el = control.el;
    if (!el) return;
    const p = control.props;
    placeElement(el, p, this);
    el.hidden = p.visible === false;
    el.classList.toggle('disabled', p.enabled === false);
    if (control.kind === 'key') el.disabled = p.enabled === false;
    el.style.backgroundColor = cssColour(p.backColor);
    if (control.kind === 'shape') {
      el.style.borderColor = cssColour(p.borderColor ?? p.backColor);
      return;
    }
    if (control.kind === 'label') this.drawLabel(el, p);
    if (control.kind === 'key') setPicture(el.querySelector('img'), p.picture);
  }

  drawLabel(el, p) {
    el.querySelector('.text').textContent = p.text ?? '';
    el.style.color = cssColour(p.foreColor);
    const points = fontClassSize(p.fontClass) ?? (typeof p.fontSize === 'number' ? p.fontSize : null);
    if (points) el.style.setProperty('--font', this.pointsPx(points));
    else el.style.removeProperty('--font');
    el.classList.toggle('low-contrast', lowContrast(p.foreColor, p.backColor));
    el.classList.toggle('bold', fontClassSize(p.fontClass) !== null);
    const alignment = Number.isInteger(p.alignment) ? p.alignment : 0;
    el.dataset.align = ['left', 'right', 'center'][alignment % 3];
    el.dir = alignment >= 3 ? 'rtl' : 'ltr';
    fitText(el);
  }

  // Texts made smaller to fit their label are measured again (the window's scale changed).
  refit() {
    for (const c of this.controls.values()) if (c.kind === 'label' && c.el) fitText(c.el);
  }

  drawBackground(control) {
    const p = control.props;
    this.stage.style.backgroundImage = p.picture ? `url("${encodeURI(p.picture)}")` : '';
  }
}

export function placeElement(el, p, view) {
  el.style.left = view.px(p.left);
  el.style.top = view.px(p.top);
  el.style.width = view.px(p.width);
  el.style.height = view.px(p.height);
}

// Relative luminance and contrast of two colour values (red in the low byte).
function luminance(value) {
  const lin = (c) => {
    const v = c / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(value & 0xff) + 0.7152 * lin((value >> 8) & 0xff) + 0.0722 * lin((value >> 16) & 0xff);
}

export function contrast(a, b) {
  const [x, y] = [luminance(a), luminance(b)].sort((m, n) => n - m);
  return (x + 0.05) / (y + 0.05);
}

// The component's colours stay; a pair below 4.5:1 (green on silver) gets a halo.
function lowContrast(fore, back) {
  return typeof fore === 'number' && typeof back === 'number' && contrast(fore, back) < 4.5;
}

// A text longer than its label is made smaller rather than cut off ("Donnerstag").
function fitText(el) {
  const span = el.querySelector('.text');
  span.style.fontSize = '';
  const room = el.clientWidth, need = span.offsetWidth;
  if (span.textContent.length > 1 && room > 0 && need > room) span.style.fontSize = `${Math.max(0.6, room / need) * 100}%`;
}

export function setPicture(img, url) {
  if (!img) return;
  if (url) {
    if (img.getAttribute('src') !== url) img.setAttribute('src', url);
    img.hidden = false;
  } else {
    img.removeAttribute('src');
    img.hidden = true;
  }
}

// Footer keys arrive as a list of the keys that changed or as all of them.
function mergeKeys(before, changed) {
  const byKey = new Map(before.map((k) => [k.key, { ...k }]));
  for (const k of changed) byKey.set(k.key, { ...(byKey.get(k.key) ?? {}), ...k });
  return [...byKey.values()].sort((a, b) => a.key - b.key);
}
