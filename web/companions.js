// The companion controls the page draws itself: input mask, parameter input,
// footer bar and header bar. What they show comes from the station's props;
// what the operator does goes back as the station's events.

import { dateText, timeText } from './clock.js';
import { el } from './dom.js';
import { dayOf, shiftOf } from './grid.js';
import { onPress } from './press.js';
import { cssColour, placeElement, setPicture } from './screen.js';
import {
  NumberEntry, actionButton, digitBlock, keypadKeyOf, numberText, parseLimit,
} from './keypad.js';
import { lockMark } from './planlines.js';
import { refusalText, setPageLanguage, t } from './texts.js';

// The component gives keys 10 and 11 this text number while they are the accept and discard keys.
export const confirmTextNumber = 10000;
// A second press this soon after a footer key changed its role was meant for the old role.
const roleGuard = 600;
// A role change this soon after the key's press is the answer to that press.
const roleCause = 1500;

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

  // A tap beside the open input: say what to do instead of ignoring it.
  hint() {
    this.reason.textContent = t('finishInput');
    this.root.classList.remove('flash');
    void this.root.offsetWidth;
    this.root.classList.add('flash');
  }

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

// "Montag · 2. Schicht · Stunde": the value the input mask edits, as the screen model names it.
function editedTitle(view, edited) {
  const dayText = view.control('SoSa', dayOf(edited.cell))?.props.text ?? '';
  const shiftText = view.control('Schicht', shiftOf(edited.cell))?.props.text ?? '';
  return `${dayText} · ${shiftText} · ${t(edited.field)}`;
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
    const edited = this.view.plan.edited;
    this.title.textContent = edited ? editedTitle(this.view, edited) : t('value');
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
      else this.refused();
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
          // The station's limits may be newer than the page's: its reason, in the page's words where it can.
          this.reason.textContent = (r.status === 422 && this.refusal(value)) || refusalText(r);
          this.refused();
          return;
        }
      }
      const r = await this.station.request({ control: 'Eingabemaske', event: 'Eingabefertig' });
      if (!r.ok) this.reason.textContent = refusalText(r);
    });
  }

  // After a refused value the next digit starts a new one.
  refused() {
    this.entry.fresh = true;
    this.show();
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
      onPress(row, () => this.select(field));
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
      this.reason.textContent = r.ok ? '' : refusalText(r);
    });
  }
}

// ---- footer bar: eleven keys ---------------------------------------------------------------

export class FooterView extends Companion {
  constructor(stage, view, station) {
    super(stage, view, station, 'footer', 'Fußzeile');
    this.keys = [];
    this.roles = new Map();  // key → what it does now, and since when
    this.pressedAt = new Map();  // key → when the operator last pressed it (or its question)
    this.pending = 0;
    // press(key): what the page does with a footer key; by default the station's event.
    // It touches the key when it sends the press: only a press that went out can change a role.
    this.press = (key) => {
      this.touch(key);
      this.station.send({ control: 'Fußzeile', event: 'TasteClick', key });
    };
    // blocked(key): why the key cannot act now although the component offers it, or null.
    this.blocked = () => null;
    for (let key = 1; key <= 11; key++) {
      const b = el('button', 'footer-key', this.root);
      b.type = 'button';
      b.dataset.key = String(key);
      const img = el('img', '', b);
      img.alt = '';
      img.draggable = false;
      el('span', 'footer-text', b);
      const badge = el('span', 'footer-count', b);
      badge.dataset.role = 'pending-count';
      lockMark(b);
      // A dimmed key still takes the press, to say why it does nothing; an empty slot takes none.
      onPress(b, () => {
        // The second tap of a double tap, after the first one changed the key's role.
        if (performance.now() - (this.roles.get(key)?.since ?? -Infinity) < roleGuard) return;
        this.press(key);
      }, { enabled: () => !b.classList.contains('empty') });
      this.keys.push(b);
    }
  }

  touch(key) {
    this.pressedAt.set(key, performance.now());
  }

  key(n) {
    return (this.view.control('Fußzeile')?.props.keys ?? []).find((k) => k.key === n) ?? {};
  }

  // Keys 10 and 11 are the accept and discard keys.
  get armed() {
    return this.key(11).textNumber === confirmTextNumber;
  }

  // A new snapshot is another component: its keys start without a role change.
  reset() {
    this.roles.clear();
  }

  render() {
    const footer = this.view.control('Fußzeile');
    this.root.hidden = !footer || footer.props.visible === false;
    if (!footer) return;
    placeElement(this.root, footer.props, this.view);
    const byKey = new Map((footer.props.keys ?? []).map((k) => [k.key, k]));
    const armed = this.armed;
    this.keys.forEach((b, i) => {
      const k = byKey.get(i + 1) ?? {};
      const role = `${k.textNumber}|${k.picture}|${k.enabled}`;
      const before = this.roles.get(i + 1);
      // Only a change that the key's own press brought about guards the key.
      if (!before || before.role !== role) {
        const now = performance.now(), pressed = this.pressedAt.get(i + 1);
        const caused = before && pressed !== undefined && now - pressed < roleCause;
        if (caused) this.pressedAt.delete(i + 1);
        this.roles.set(i + 1, { role, since: caused ? now : -Infinity });
      }
      b.setAttribute('aria-disabled', String(k.enabled !== true));
      b.classList.toggle('blocked', this.blocked(i + 1) !== null);
      b.style.backgroundColor = cssColour(k.color);
      setPicture(b.querySelector('img'), k.picture);
      b.querySelector('.footer-text').textContent = k.text ?? '';
      b.title = k.text ?? '';
      // A key without picture or text is an empty slot, not a button.
      const empty = !k.picture && !k.text;
      b.classList.toggle('empty', empty);
      if (empty) b.setAttribute('aria-hidden', 'true');
      else b.removeAttribute('aria-hidden');
      const badge = b.querySelector('.footer-count');
      const counted = armed && (i + 1 === 10 || i + 1 === 11) && this.pending > 0;
      badge.hidden = !counted;
      badge.textContent = counted ? String(this.pending) : '';
    });
  }
}

// ---- header bar: title, clock, language -------------------------------------------------------

export class HeaderView extends Companion {
  constructor(stage, view, station) {
    super(stage, view, station, 'header', 'Header');
    this.titleEl = el('div', 'header-title', this.root);
    this.mode = el('div', 'header-mode', this.root);
    this.mode.dataset.role = 'parameter-banner';
    this.mode.hidden = true;
    // The link to the controller of the panel's machine: a word in the bar, and
    // while it is not connected a strip under the bar with since when and why.
    this.linkEl = el('div', 'header-link', this.root);
    this.linkEl.dataset.role = 'link';
    this.linkEl.setAttribute('role', 'status');
    this.linkStrip = el('div', 'header-link-strip', this.root);
    this.linkStrip.dataset.role = 'link-reason';
    this.linkStrip.setAttribute('role', 'alert');
    this.linkStrip.hidden = true;
    this.link = null;
    this.who = el('div', 'header-operator', this.root);
    this.who.dataset.role = 'operator';
    this.logoutKey = el('button', 'header-key logout-key', this.root);
    this.logoutKey.type = 'button';
    this.logoutKey.dataset.role = 'logout';
    lockMark(this.logoutKey);
    this.logoutText = el('span', '', this.logoutKey);
    // blocked(): why a logout cannot act now, or null.
    this.blocked = () => null;
    onPress(this.logoutKey, () => this.logout?.());
    this.lens = el('button', 'header-key lens-key', this.root);
    this.lens.type = 'button';
    this.lens.dataset.role = 'magnifier-setting';
    this.lens.innerHTML = '<svg viewBox="0 0 24 24" aria-hidden="true"><circle cx="10" cy="10" r="6.5"/><path d="M15 15l6.5 6.5"/></svg>';
    onPress(this.lens, () => {
      if (!this.magnifier) return;
      this.magnifier.enabled = !this.magnifier.enabled;
      this.render();
    });
    // Every machine at a glance: the plant overview, a page of its own.
    this.plantKey = el('button', 'header-key plant-key', this.root);
    this.plantKey.type = 'button';
    this.plantKey.dataset.role = 'plant-overview';
    onPress(this.plantKey, () => { window.location.href = '/plant'; });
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
    this.clock.textContent = `${dateText(now)}\n${timeText(now, { seconds: true })}`;
  }

  // The station's link object (linkJson), null when it tells none.
  showLink(link) {
    this.link = link && typeof link === 'object' ? link : null;
    this.renderLink();
  }

  renderLink() {
    const link = this.link;
    this.linkEl.hidden = !link;
    this.linkStrip.hidden = true;
    if (!link) return;
    const status = ['connected', 'unreachable', 'refusing'].includes(link.status) ? link.status : 'unknown';
    this.linkEl.dataset.status = status;
    this.linkStrip.dataset.status = status;
    this.linkEl.title = link.controller ?? '';
    this.linkEl.replaceChildren();
    el('span', 'link-label', this.linkEl).textContent = t('controller');
    el('span', 'link-state', this.linkEl).textContent = t(`link_${status}`);
    if (status !== 'unreachable' && status !== 'refusing') return;
    const head = status === 'unreachable' ? t('linkUnreachableSince', link.since ?? '') : t('linkRefusing');
    this.linkStrip.textContent = link.reason ? `${head}: ${link.reason}` : head;
    this.linkStrip.hidden = false;
  }

  render() {
    const header = this.view.control('Header');
    this.root.hidden = !header || header.props.visible === false;
    if (!header) return;
    const p = header.props;
    placeElement(this.root, p, this.view);
    setPageLanguage(p.language);
    this.renderLink();
    const machine = p.machine !== undefined ? `${t('machine')} ${p.machine}` : '';
    const title = p.title ?? [p.machineName, machine].filter(Boolean).join(' · ');
    // Name above number, so that the bar keeps room for who is logged in.
    this.titleEl.replaceChildren();
    const parts = p.title ? [p.title] : [p.machineName, machine].filter(Boolean);
    parts.forEach((part, i) => {
      if (i) el('span', 'header-sep', this.titleEl).textContent = ' · ';
      el('span', i ? 'header-number' : 'header-name', this.titleEl).textContent = part;
    });
    document.title = title ? `Corvel – ${title}` : 'Corvel';
    this.languages.setAttribute('aria-label', t('language'));
    // Who operates this panel, at which level; and parameter mode, which key 4 shows in bright green.
    const screen = this.view.screen ?? {};
    // The header's own properties follow a login at once; the screen's keys came with the snapshot.
    const accessLevel = p.accessLevel ?? screen.accessLevel;
    const operator = p.operator !== undefined ? p.operator : screen.operator;
    const level = Number.isInteger(accessLevel) ? t('level_n', accessLevel) : '';
    const name = typeof operator === 'string' && operator ? operator : t('notLoggedIn');
    this.who.replaceChildren();
    el('span', 'operator-name', this.who).textContent = name;
    el('span', 'operator-level', this.who).textContent = level;
    this.logoutKey.hidden = !(typeof operator === 'string' && operator);
    this.logoutText.textContent = t('logOut');
    this.logoutKey.classList.toggle('blocked', this.blocked() !== null);
    const parameterMode = this.view.plan.parameterMode;
    this.mode.hidden = !parameterMode;
    this.mode.textContent = t('parameterMode');
    this.view.stage.classList.toggle('parameter-mode', parameterMode);
    this.plantKey.textContent = t('plant');
    this.plantKey.title = t('plantOverview');
    this.lens.hidden = !this.magnifier;
    if (this.magnifier) {
      this.lens.setAttribute('aria-pressed', String(this.magnifier.enabled));
      this.lens.title = t('magnifier');
      this.lens.setAttribute('aria-label', t('magnifier'));
    }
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
      onPress(b, () => {
        if (code !== this.view.control('Header')?.props.language)
          this.station.send({ control: 'Header', event: 'SpracheGeandert', language: code });
      });
    }
  }
}
