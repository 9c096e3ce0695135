// Modal dialogs: the station's message boxes with one OK button (a repeated
// message is counted on the open one), the operator login by PIN and the
// station's questions (answered by name); the page's own questions and notes,
// which stand in front of the station's; and the station's notices, which are
// not modal: a box beside the screen with answers of their own.

import { el } from './dom.js';
import { actionButton, digitBlock, keypadKeyOf } from './keypad.js';
import { onPress } from './press.js';
import { refusalText, t } from './texts.js';

// The station says how long a PIN may be (maxPin of the login dialog); this is its default.
const defaultMaxPin = 64;

// The page's words for the station's answers, where an answer comes without its text.
const answerWords = { write: 'writeAnyway', cancel: 'cancel', reload: 'reload' };

// The station's reasons for a refused login, in the page language.
function loginReason(d) {
  if (d.retryAfter > 0) return t('lockedOut', d.retryAfter);
  if (d.error === 'wrong PIN') return t('wrongPin');
  return d.error ?? '';
}

export class DialogLayer {
  constructor(root, station, noticeRoot = document.getElementById('notices')) {
    this.root = root;
    this.station = station;
    this.noticeRoot = noticeRoot;
    this.dialogs = [];
    this.notices = [];
    this.shownId = null;
    this.pin = '';
    this.local = null;  // the page's own dialog: {box, resolve}
    // Capture: a dialog takes the keys before a keypad open behind it.
    document.addEventListener('keydown', (ev) => this.keydown(ev), true);
  }

  set(dialogs) {
    const list = Array.isArray(dialogs) ? dialogs : [];
    this.dialogs = list.filter((d) => d.kind !== 'notice');
    this.notices = list.filter((d) => d.kind === 'notice');
    this.render();
    this.renderNotices();
  }

  // The station's notices, such as a plan changed in the controller: the lines
  // scroll inside the box, the answers stay in view.
  renderNotices() {
    if (!this.noticeRoot) return;
    this.noticeRoot.hidden = this.notices.length === 0;
    this.noticeRoot.replaceChildren(...this.notices.map((d) => {
      const box = el('div', 'notice');
      box.setAttribute('role', 'status');
      box.dataset.notice = d.name ?? '';
      box.dataset.dialog = String(d.id);
      el('strong', 'notice-text', box).textContent = d.text ?? t(d.name ?? '');
      this.linesOf(d, box);
      const line = el('div', 'notice-answers', box);
      for (const a of d.answers ?? []) this.answerButton(d, a, line);
      return box;
    }));
  }

  linesOf(d, box) {
    const list = el('ul', 'dialog-lines', box);
    for (const text of d.lines ?? []) el('li', '', list).textContent = text;
    return list;
  }

  answerButton(d, a, parent) {
    const b = parent.appendChild(actionButton(a.answer === 'cancel' ? 'cancel' : 'ok', () => this.answer(d, a.answer)));
    b.textContent = a.text ?? t(answerWords[a.answer] ?? a.answer);
    b.dataset.answer = a.answer;
    return b;
  }

  answer(d, answer) {
    this.station.send({ control: 'Dialog', id: d.id, event: 'Answer', answer });
  }

  // The oldest dialog is in front; the others wait behind it.
  render() {
    if (this.local) {
      this.root.hidden = false;
      if (!this.root.contains(this.local.box)) {
        this.root.replaceChildren(this.local.box);
        this.shownId = null;
      }
      return;
    }
    const d = this.dialogs[0];
    this.root.hidden = !d;
    if (!d) {
      this.root.replaceChildren();
      this.shownId = null;
      return;
    }
    if (d.id !== this.shownId) {
      this.shownId = d.id;
      const box = d.kind === 'login' ? this.loginBox(d) : d.kind === 'question' ? this.questionBox(d) : this.messageBox(d);
      this.root.replaceChildren(box);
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
    // A question with a countdown says each second what is left.
    const text = this.root.querySelector('.question .message-text');
    if (text && d.kind === 'question') text.textContent = d.text ?? '';
    // Why the controller call failed, as a second line in the station's words.
    const reason = this.root.querySelector('.message-reason');
    if (reason) {
      reason.textContent = d.reason ?? '';
      reason.hidden = !d.reason;
    }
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
    el('p', 'message-reason', box).dataset.role = 'reason';
    const ok = el('button', 'pad-action ok', box);
    ok.type = 'button';
    ok.textContent = t('ok');
    ok.dataset.autofocus = '';
    onPress(ok, () => this.close(d));
    el('div', 'more', box);
    return box;
  }

  // A question of the station: the lines it is about, one button per answer.
  // Nothing is the default: Enter answers nothing, Escape cancels.
  questionBox(d) {
    const box = this.frame(d);
    box.dataset.question = d.name ?? '';
    el('p', 'message-text', box).textContent = d.text ?? '';
    this.linesOf(d, box);
    const line = el('div', 'pad-actions', box);
    for (const a of d.answers ?? []) this.answerButton(d, a, line);
    el('div', 'more', box);
    return box;
  }

  loginBox(d) {
    this.pin = '';
    this.maxPin = Number(d.maxPin) > 0 ? Number(d.maxPin) : defaultMaxPin;
    const box = this.frame(d);
    const side = el('div', 'login-side', box);
    el('h2', '', side).textContent = t('login');
    const display = el('div', 'pad-display pin', side);
    display.dataset.role = 'pin';
    display.setAttribute('aria-label', t('pin'));
    el('div', 'login-error', side).setAttribute('role', 'alert');
    const actions = el('div', 'pad-actions', side);
    const cancel = actions.appendChild(actionButton('cancel', () => this.close(d)));
    cancel.textContent = t('cancel');
    const ok = actions.appendChild(actionButton('ok', () => this.pinKey('ok')));
    ok.textContent = t('logIn');
    const logout = el('button', 'logout', side);
    logout.type = 'button';
    logout.dataset.keypad = 'logout';
    logout.textContent = t('logOut');
    onPress(logout, async () => {
      const r = await this.station.request({ control: 'Logout' });
      if (!r.ok) this.showReason(refusalText(r));
    });
    el('div', 'more', side);
    box.appendChild(digitBlock((k) => this.pinKey(k)));
    this.showPin(box);
    return box;
  }

  showPin(box = this.root) {
    const display = box.querySelector('[data-role="pin"]');
    if (!display) return;
    display.textContent = this.pin ? '●'.repeat(this.pin.length) : t('pin');
    display.classList.toggle('placeholder', !this.pin);
  }

  // A reason in the dialog in front, above its buttons; false when none is open.
  showReason(text) {
    const line = this.root.hidden ? null : this.root.querySelector('.login-error, .dialog-reason');
    if (!line) return false;
    line.textContent = text;
    return true;
  }

  // The page's own question. action() runs on yes and answers like a request;
  // a refusal stays in the dialog with its reason, for the operator to read.
  // lines: what the question is about, one a line under the text.
  ask({ text, yes, no = t('cancel'), action, lines = [] }) {
    return this.showLocal(text, [[no, 'cancel', null], [yes, 'ok', action]], lines);
  }

  // A note with one OK key.
  notice(text) {
    return this.showLocal(text, [[t('ok'), 'ok', null]]);
  }

  showLocal(text, buttons, lines = []) {
    return new Promise((resolve) => {
      const box = el('div', 'dialog local');
      box.setAttribute('role', 'alertdialog');
      box.setAttribute('aria-modal', 'true');
      box.dataset.role = 'question';
      el('p', 'message-text', box).textContent = text;
      if (lines.length) this.linesOf({ lines }, box);
      const reason = el('div', 'dialog-reason', box);
      reason.setAttribute('role', 'alert');
      const line = el('div', 'pad-actions', box);
      const done = (answer) => {
        if (this.local?.box !== box) return;
        this.local = null;
        this.root.replaceChildren();
        this.render();
        resolve(answer);
      };
      for (const [label, kind, action] of buttons) {
        const b = line.appendChild(actionButton(kind, async () => {
          if (!action) return done(kind === 'ok');
          b.disabled = true;
          const r = await action();
          b.disabled = false;
          if (r?.ok === false) reason.textContent = refusalText(r);
          else done(true);
        }));
        b.textContent = label;
        b.dataset.answer = kind;
        if (kind === 'ok') b.dataset.autofocus = '';
      }
      if (this.local) this.local.resolve(false);
      this.local = { box, resolve, done };
      this.render();
      box.querySelector('[data-autofocus]')?.focus();
    });
  }

  pinKey(k) {
    if (k === 'ok') {
      // A refusal comes back as the dialog's own reason; no note on top of it.
      if (this.pin) {
        this.station.request({ control: 'Login', pin: this.pin }).then((r) => {
          // A wrong PIN or a lock-out comes back as the dialog's own reason.
          if (!r.ok && r.status !== 403 && r.status !== 429) this.showReason(refusalText(r));
        });
      }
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
    if (this.local) {
      if (ev.key === 'Escape') this.local.done(false);
      if (ev.key === 'Escape' || ev.key === 'Enter') {
        if (ev.key === 'Enter') this.local.box.querySelector('[data-answer="ok"]')?.click();
        ev.preventDefault();
        ev.stopImmediatePropagation();
      }
      return;
    }
    const d = this.dialogs[0];
    if (!d) return;
    if (d.kind === 'login') {
      const k = keypadKeyOf(ev);
      if (k && k !== 'minus') {
        ev.preventDefault();
        ev.stopImmediatePropagation();
        this.pinKey(k);
      }
    } else if (d.kind === 'question') {
      if (ev.key === 'Enter' || ev.key === 'Escape') {
        ev.preventDefault();
        ev.stopImmediatePropagation();
        if (ev.key === 'Escape' && (d.answers ?? []).some((a) => a.answer === 'cancel')) this.answer(d, 'cancel');
      }
    } else if (ev.key === 'Enter' || ev.key === 'Escape') {
      ev.preventDefault();
      ev.stopImmediatePropagation();
      this.close(d);
    }
  }
}
