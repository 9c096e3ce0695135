// Modal dialogs of the station: message boxes with one OK button (a repeated
// message is counted on the open one) and the operator login by PIN.

import { el } from './dom.js';
import { actionButton, digitBlock, keypadKeyOf } from './keypad.js';
import { t } from './texts.js';

// The station says how long a PIN may be (maxPin of the login dialog); this is its default.
const defaultMaxPin = 64;

// The station's reasons for a refused login, in the page language.
function loginReason(d) {
  if (d.retryAfter > 0) return t('lockedOut', d.retryAfter);
  if (d.error === 'wrong PIN') return t('wrongPin');
  return d.error ?? '';
}

export class DialogLayer {
  constructor(root, station) {
    this.root = root;
    this.station = station;
    this.dialogs = [];
    this.shownId = null;
    this.pin = '';
    // Capture: a dialog takes the keys before a keypad open behind it.
    document.addEventListener('keydown', (ev) => this.keydown(ev), true);
  }

  set(dialogs) {
    this.dialogs = Array.isArray(dialogs) ? dialogs : [];
    this.render();
  }

  // The oldest dialog is in front; the others wait behind it.
  render() {
    const d = this.dialogs[0];
    this.root.hidden = !d;
    if (!d) {
      this.root.replaceChildren();
      this.shownId = null;
      return;
    }
    if (d.id !== this.shownId) {
      this.shownId = d.id;
      this.root.replaceChildren(d.kind === 'login' ? this.loginBox(d) : this.messageBox(d));
      this.root.querySelector('[data-autofocus]')?.focus();
    }
    this.update(d);
  }

  update(d) {
    const badge = this.root.querySelector('.count');
    if (badge) {
      badge.hidden = !(d.count > 1);
      badge.textContent = t('times', d.count);
    }
    const more = this.root.querySelector('.more');
    if (more) {
      more.hidden = this.dialogs.length < 2;
      more.textContent = t('more', this.dialogs.length - 1);
    }
    const error = this.root.querySelector('.login-error');
    if (error) error.textContent = loginReason(d);
  }

  frame(d) {
    const box = el('div', `dialog ${d.kind}`);
    box.setAttribute('role', 'alertdialog');
    box.setAttribute('aria-modal', 'true');
    box.dataset.dialog = String(d.id);
    el('span', 'count', box);
    return box;
  }

  messageBox(d) {
    const box = this.frame(d);
    el('p', 'message-text', box).textContent = d.text ?? '';
    const ok = el('button', 'pad-action ok', box);
    ok.type = 'button';
    ok.textContent = t('ok');
    ok.dataset.autofocus = '';
    ok.addEventListener('click', () => this.close(d));
    el('div', 'more', box);
    return box;
  }

  loginBox(d) {
    this.pin = '';
    this.maxPin = Number(d.maxPin) > 0 ? Number(d.maxPin) : defaultMaxPin;
    const box = this.frame(d);
    el('h2', '', box).textContent = t('login');
    const display = el('div', 'pad-display pin', box);
    display.dataset.role = 'pin';
    display.setAttribute('aria-label', t('pin'));
    el('div', 'login-error', box).setAttribute('role', 'alert');
    box.appendChild(digitBlock((k) => this.pinKey(k)));
    const actions = el('div', 'pad-actions', box);
    const cancel = actions.appendChild(actionButton('cancel', () => this.close(d)));
    cancel.textContent = t('cancel');
    const ok = actions.appendChild(actionButton('ok', () => this.pinKey('ok')));
    ok.textContent = t('logIn');
    const logout = el('button', 'logout', box);
    logout.type = 'button';
    logout.dataset.keypad = 'logout';
    logout.textContent = t('logOut');
    logout.addEventListener('click', async () => {
      const r = await this.station.request({ control: 'Logout' });
      if (!r.ok) this.root.querySelector('.login-error').textContent = r.error;
    });
    el('div', 'more', box);
    this.showPin();
    return box;
  }

  showPin() {
    const display = this.root.querySelector('[data-role="pin"]');
    if (!display) return;
    display.textContent = this.pin ? '●'.repeat(this.pin.length) : t('pin');
    display.classList.toggle('placeholder', !this.pin);
  }

  pinKey(k) {
    if (k === 'ok') {
      // A refusal comes back as the dialog's own reason; no note on top of it.
      if (this.pin) this.station.request({ control: 'Login', pin: this.pin });
      this.pin = '';
    } else if (k === 'cancel') {
      this.close(this.dialogs[0]);
      return;
    } else if (k === 'back') {
      this.pin = this.pin.slice(0, -1);
    } else if (k === 'clear') {
      this.pin = '';
    } else if (/^\d$/.test(k) && this.pin.length < (this.maxPin ?? defaultMaxPin)) {
      this.pin += k;
    }
    const error = this.root.querySelector('.login-error');
    if (error && k !== 'ok') error.textContent = '';
    this.showPin();
  }

  close(d) {
    if (d) this.station.send({ control: 'Dialog', id: d.id, event: 'OK' });
  }

  keydown(ev) {
    const d = this.dialogs[0];
    if (!d) return;
    if (d.kind === 'login') {
      const k = keypadKeyOf(ev);
      if (k && k !== 'minus') {
        ev.preventDefault();
        ev.stopImmediatePropagation();
        this.pinKey(k);
      }
    } else if (ev.key === 'Enter' || ev.key === 'Escape') {
      ev.preventDefault();
      ev.stopImmediatePropagation();
      this.close(d);
    }
  }
}
