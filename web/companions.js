// The companion controls the page draws itself: input mask, parameter input,
// footer bar and header bar. What they show comes from the station's props;
// what the operator does goes back as the station's events.

import { el } from './dom.js';
import { cssColour, placeElement, setPicture } from './screen.js';
import {
  NumberEntry, actionButton, digitBlock, keypadKeyOf, numberText, parseLimit,
} from './keypad.js';
import { setPageLanguage, t } from './texts.js';

const brightGreen = 0x00ff00;

function isOpen(control) {
  return !!control && control.props.visible === true && control.props.active === true;
}

// One companion control: its element on the stage, named as the station names it.
class Companion {
  constructor(stage, view, station, className, name) {
    this.view = view;
    this.station = station;
    this.name = name;
    this.root = el('div', `ctl companion ${className}`, stage);
    this.root.dataset.name = name;
  }
}

// An input with a keypad, shown while its control is active and visible. The
// station decides when it opens and closes; the page only keeps what is typed.
class KeypadPanel extends Companion {
  constructor(stage, view, station, className, name) {
    super(stage, view, station, className, name);
    this.open = false;
    this.busy = false;
    this.root.hidden = true;
    this.title = el('div', 'pad-title', this.root);
    document.addEventListener('keydown', (ev) => {
      if (!this.open) return;
      const k = keypadKeyOf(ev);
      if (k) {
        ev.preventDefault();
        this.key(k);
      } else {
        this.otherKey(ev);
      }
    });
  }

  otherKey() {}

  reasonLine(parent) {
    this.reason = el('div', 'pad-reason', parent);
    this.reason.setAttribute('role', 'alert');
  }

  actionLine(parent) {
    const actions = el('div', 'pad-actions', parent);
    this.cancelButton = actions.appendChild(actionButton('cancel', () => this.key('cancel')));
    this.okButton = actions.appendChild(actionButton('ok', () => this.key('ok')));
  }

  // Follows the control: reset(props) when it opens; the control while it is open.
  follow(reset) {
    const control = this.view.control(this.name);
    const nowOpen = isOpen(control);
    if (nowOpen && !this.open) {
      reset(control.props);
      this.reason.textContent = '';
    }
    this.open = nowOpen;
    this.root.hidden = !nowOpen;
    if (!nowOpen) return null;
    placeElement(this.root, control.props, this.view);
    this.root.style.height = '';  // as high as its keys need
    return control;
  }

  showActions() {
    this.okButton.textContent = t('ok');
    this.cancelButton.textContent = t('cancel');
    this.okButton.disabled = this.busy;
    this.cancelButton.disabled = this.busy;
  }

  // Runs one exchange with the station; the keys wait for its answer.
  async exchange(work) {
    this.busy = true;
    this.show();
    try {
      await work();
    } finally {
      this.busy = false;
      if (this.open) this.show();
    }
  }
}

// Which element the input mask edits: the grid element the component painted bright green.
function editedElement(view) {
  for (const name of ['Stunden', 'Minuten', 'Ziel']) {
    for (let cell = 1; cell <= 28; cell++) {
      const c = view.control(name, cell);
      if (c && c.props.backColor === brightGreen) return { name, cell };
    }
  }
  return null;
}

function cellTitle(view, edited) {
  const day = Math.floor((edited.cell + 3) / 4);
  const shift = edited.cell - (day - 1) * 4;
  const dayText = view.control('SoSa', day)?.props.text ?? '';
  const shiftText = view.control('Schicht', shift)?.props.text ?? '';
  const what = { Stunden: t('hour'), Minuten: t('minute'), Ziel: t('target') }[edited.name];
  return `${dayText} · ${shiftText} · ${what}`;
}

// ---- input mask: a keypad over the grid --------------------------------------------------

export class InputMaskView extends KeypadPanel {
  constructor(stage, view, station) {
    super(stage, view, station, 'keypad', 'Eingabemaske');
    this.display = el('div', 'pad-display', this.root);
    this.display.dataset.role = 'entry';
    this.info = el('div', 'pad-info', this.root);
    this.reasonLine(this.root);
    this.root.appendChild(digitBlock((k) => this.key(k), { withMinus: false }));
    this.actionLine(this.root);
  }

  limits() {
    const p = this.view.control('Pseudo')?.props ?? {};
    return { lower: parseLimit(p.lowerLimit), upper: parseLimit(p.upperLimit), value: p.value };
  }

  render() {
    const mask = this.follow(() => {
      const { lower, value } = this.limits();
      this.entry = new NumberEntry(numberText(value), { allowMinus: lower !== null && lower < 0 });
    });
    if (!mask) return;
    const edited = editedElement(this.view);
    this.title.textContent = edited ? cellTitle(this.view, edited) : t('value');
    this.show();
  }

  show() {
    const { lower, upper, value } = this.limits();
    this.display.textContent = this.entry.text === '' ? ' ' : this.entry.text;
    this.display.classList.toggle('fresh', this.entry.fresh);
    this.info.textContent =
      `${t('current')}: ${numberText(value)}\n${t('limits')}: ${numberText(lower)} … ${numberText(upper)}`;
    this.showActions();
  }

  // Why the typed value cannot be taken, or '' when it can.
  refusal(value) {
    const { lower, upper } = this.limits();
    if (value === null) return this.entry.text === '' ? t('enterValue') : t('notWhole');
    if (lower !== null && value < lower) return t('belowLower', numberText(lower));
    if (upper !== null && value > upper) return t('aboveUpper', numberText(upper));
    return '';
  }

  async key(k) {
    if (this.busy || !this.open) return;
    if (k === 'cancel') return this.finish(null);
    if (k === 'ok') {
      // Nothing typed: the mask closes without a change, as with cancel.
      if (this.entry.fresh) return this.finish(null);
      const value = this.entry.value();
      const why = this.refusal(value);
      this.reason.textContent = why;
      if (!why) await this.finish(value);
      return;
    }
    this.entry.press(k);
    this.reason.textContent = '';
    this.show();
  }

  // Takes the value (when there is one) and closes the mask. The station has
  // the last word on the limits; its refusal keeps the mask open with its reason.
  finish(value) {
    return this.exchange(async () => {
      if (value !== null) {
        const r = await this.station.request({ control: 'Eingabemaske', event: 'EingabeAenderung', value });
        if (!r.ok) {
          this.reason.textContent = r.error;
          return;
        }
      }
      const r = await this.station.request({ control: 'Eingabemaske', event: 'Eingabefertig' });
      if (!r.ok) this.reason.textContent = r.error;
    });
  }
}

// ---- parameter input: required level and, for targets, the limits ------------------------

export class ParameterInputView extends KeypadPanel {
  constructor(stage, view, station) {
    super(stage, view, station, 'parameters', 'IniEingabe');
    const body = el('div', 'param-body', this.root);
    const left = el('div', 'param-fields', body);
    this.rows = {};
    for (const field of ['level', 'lower', 'upper']) {
      const row = el('button', 'param-row', left);
      row.type = 'button';
      row.dataset.field = field;
      const label = el('span', 'param-label', row);
      const value = el('span', 'param-value', row);
      const hint = el('span', 'param-hint', row);
      row.addEventListener('click', () => this.select(field));
      this.rows[field] = { row, label, value, hint };
    }
    this.reasonLine(left);
    this.actionLine(left);
    el('div', 'param-pad', body).appendChild(digitBlock((k) => this.key(k), { withMinus: true }));
  }

  otherKey(ev) {
    if (ev.key !== 'Tab') return;
    ev.preventDefault();
    this.cycle(ev.shiftKey ? -1 : 1);
  }

  props() {
    return this.view.control('IniEingabe')?.props ?? {};
  }

  fields() {
    return this.props().limitsMode === true ? ['level', 'lower', 'upper'] : ['level'];
  }

  render() {
    const input = this.follow((p) => {
      const absLower = parseLimit(p.absLowerLimit);
      const allowMinus = absLower === null || absLower < 0;
      this.entries = {
        level: new NumberEntry(numberText(p.requiredLevel)),
        lower: new NumberEntry(numberText(p.lowerLimit), { allowMinus }),
        upper: new NumberEntry(numberText(p.upperLimit), { allowMinus }),
      };
      this.selected = 'level';
    });
    if (input) this.show();
  }

  show() {
    const p = this.props();
    const limitsMode = p.limitsMode === true;
    this.title.textContent = `${t('parameters')}: ${limitsMode ? t('targetParameters') : t('timeParameters')}`;
    const absText = t('allowed', numberText(parseLimit(p.absLowerLimit)), numberText(parseLimit(p.absUpperLimit)));
    for (const [field, r] of Object.entries(this.rows)) {
      r.row.hidden = !this.fields().includes(field);
      r.label.textContent = t(field);
      const e = this.entries[field];
      r.value.textContent = e.text === '' ? ' ' : e.text;
      r.hint.textContent = field === 'level' ? '' : absText;
      r.row.classList.toggle('selected', field === this.selected);
      r.row.classList.toggle('fresh', e.fresh);
    }
    this.showActions();
  }

  select(field) {
    if (!this.fields().includes(field)) return;
    this.selected = field;
    this.entries[field].fresh = true;
    this.show();
  }

  cycle(step) {
    const f = this.fields();
    this.select(f[(f.indexOf(this.selected) + step + f.length) % f.length]);
  }

  // The result to send, or the reason why it cannot be sent.
  result() {
    const p = this.props();
    const level = this.entries.level.value();
    if (level === null || level < 0 || level > 32767) return { why: t('levelRange'), field: 'level' };
    const out = { control: 'IniEingabe', event: 'EingabeFertig', level };
    if (p.limitsMode !== true) return { out };
    const absLower = parseLimit(p.absLowerLimit), absUpper = parseLimit(p.absUpperLimit);
    const lower = this.entries.lower.value(), upper = this.entries.upper.value();
    for (const [field, v] of [['lower', lower], ['upper', upper]]) {
      if (v === null) return { why: t('enterValue'), field };
      if (absLower !== null && v < absLower) return { why: t('belowAbsolute', v, numberText(absLower)), field };
      if (absUpper !== null && v > absUpper) return { why: t('aboveAbsolute', v, numberText(absUpper)), field };
    }
    if (lower > upper) return { why: t('lowerAboveUpper'), field: 'lower' };
    return { out: { ...out, lower, upper } };
  }

  async key(k) {
    if (this.busy || !this.open) return;
    if (k === 'cancel') {
      // The component takes the values back in any case; cancelling sends the
      // values the input was opened with, which the station still holds.
      return this.send({ control: 'IniEingabe', event: 'EingabeFertig' });
    }
    if (k === 'ok') {
      const r = this.result();
      if (r.why) {
        this.reason.textContent = r.why;
        this.selected = r.field;
        this.show();
        return;
      }
      return this.send(r.out);
    }
    this.entries[this.selected].press(k);
    this.reason.textContent = '';
    this.show();
  }

  send(body) {
    return this.exchange(async () => {
      const r = await this.station.request(body);
      this.reason.textContent = r.ok ? '' : r.error;
    });
  }
}

// ---- footer bar: eleven keys ---------------------------------------------------------------

export class FooterView extends Companion {
  constructor(stage, view, station) {
    super(stage, view, station, 'footer', 'Fußzeile');
    this.keys = [];
    for (let key = 1; key <= 11; key++) {
      const b = el('button', 'footer-key', this.root);
      b.type = 'button';
      b.dataset.key = String(key);
      const img = el('img', '', b);
      img.alt = '';
      img.draggable = false;
      el('span', 'footer-text', b);
      b.addEventListener('click', () => {
        if (!b.disabled) this.station.send({ control: 'Fußzeile', event: 'TasteClick', key });
      });
      this.keys.push(b);
    }
  }

  render() {
    const footer = this.view.control('Fußzeile');
    this.root.hidden = !footer || footer.props.visible === false;
    if (!footer) return;
    placeElement(this.root, footer.props, this.view);
    const byKey = new Map((footer.props.keys ?? []).map((k) => [k.key, k]));
    this.keys.forEach((b, i) => {
      const k = byKey.get(i + 1) ?? {};
      b.disabled = k.enabled !== true;
      b.style.backgroundColor = cssColour(k.color);
      setPicture(b.querySelector('img'), k.picture);
      b.querySelector('.footer-text').textContent = k.text ?? '';
      b.title = k.text ?? '';
    });
  }
}

// ---- header bar: title, clock, language -------------------------------------------------------

export class HeaderView extends Companion {
  constructor(stage, view, station) {
    super(stage, view, station, 'header', 'Header');
    this.titleEl = el('div', 'header-title', this.root);
    this.operatorEl = el('div', 'header-operator', this.root);
    this.operatorEl.dataset.role = 'operator';
    this.clock = el('div', 'header-clock', this.root);
    this.clock.dataset.role = 'clock';
    this.languages = el('div', 'header-languages', this.root);
    this.languages.setAttribute('role', 'group');
    this.shown = '';
    this.tick();
    setInterval(() => this.tick(), 1000);
  }

  tick() {
    const now = new Date();
    const two = (n) => String(n).padStart(2, '0');
    this.clock.textContent = `${two(now.getDate())}.${two(now.getMonth() + 1)}.${now.getFullYear()}  ` +
      `${two(now.getHours())}:${two(now.getMinutes())}:${two(now.getSeconds())}`;
  }

  render() {
    const header = this.view.control('Header');
    this.root.hidden = !header || header.props.visible === false;
    if (!header) return;
    const p = header.props;
    placeElement(this.root, p, this.view);
    setPageLanguage(p.language);
    const machine = p.machine !== undefined ? `${t('machine')} ${p.machine}` : '';
    const title = p.title ?? [p.machineName, machine].filter(Boolean).join(' · ');
    this.titleEl.textContent = title;
    // Who is logged in at this panel, and at which level.
    const level = p.accessLevel !== undefined ? `${t('level')} ${p.accessLevel}` : '';
    this.operatorEl.textContent = [p.operator, level].filter(Boolean).join(' · ');
    document.title = title ? `Corvel – ${title}` : 'Corvel';
    this.languages.setAttribute('aria-label', t('language'));
    const codes = Array.isArray(p.languages) ? p.languages : [];
    const shown = `${codes.join(',')}|${p.language}`;
    if (shown === this.shown) return;
    this.shown = shown;
    this.languages.replaceChildren();
    for (const code of codes) {
      const b = el('button', 'language', this.languages);
      b.type = 'button';
      b.dataset.language = code;
      b.textContent = code.toUpperCase();
      b.setAttribute('aria-pressed', String(code === p.language));
      b.addEventListener('click', () => {
        if (code !== this.view.control('Header')?.props.language)
          this.station.send({ control: 'Header', event: 'SpracheGeandert', language: code });
      });
    }
  }
}
