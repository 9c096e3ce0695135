// The station's controls on the page: every control of the snapshot at its
// position and size, with the properties the station sends. Twips become
// pixels of the station's screen; the whole stage is then scaled to the window.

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

export function keyOf(name, index) {
  return `${name}#${index ?? 0}`;
}

// Controls whose press the component handles as MouseDown, and buttons it handles as Click.
const pressable = new Set(['Stunden', 'Minuten', 'Sollwert', 'Ziel']);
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
    if (pressable.has(control.name)) {
      el.classList.add('pressable');
      el.addEventListener('pointerdown', (ev) => {
        if (ev.pointerType === 'mouse' && ev.button !== 0 && ev.button !== 2) return;
        ev.preventDefault();
        if (control.props.enabled === false) return;
        this.actions.press(control, ev);
      });
      el.addEventListener('contextmenu', (ev) => ev.preventDefault());
    }
    if (clickable.has(control.name)) {
      el.classList.add('pressable');
      el.addEventListener('click', () => {
        if (control.props.enabled !== false) this.actions.click(control);
      });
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
    el.style.fontSize = points ? this.pointsPx(points) : '';
    el.classList.toggle('bold', fontClassSize(p.fontClass) !== null);
    const alignment = Number.isInteger(p.alignment) ? p.alignment : 0;
    el.dataset.align = ['left', 'right', 'center'][alignment % 3];
    el.dir = alignment >= 3 ? 'rtl' : 'ltr';
    fitText(el);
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
