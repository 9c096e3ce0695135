// The station's screen in the browser: one WebSocket to /ws brings the
// snapshot and then only what changed; the operator's presses go back as the
// station's events. The page keeps no plan state of its own. Each display is
// a panel of the station: POST /api/panel gives (or, after a reload, gives
// back) the panel in the HttpOnly cookie corvel_panel, which every request and
// the WebSocket carry by themselves. A login renews the token: its answer sets
// the new cookie, and the station closes the displays that came with the old
// one; the page then connects again without a word, once its login has answered.

import { StageView } from './screen.js';
import { FooterView, HeaderView, InputMaskView, ParameterInputView } from './companions.js';
import { DialogLayer } from './dialogs.js';
import { Magnifier, dayOfCell } from './magnifier.js';
import { onPress } from './press.js';
import { refusalText, t } from './texts.js';
import { TimelineView } from './timeline.js';
import { HistoryView, showTrailNotice } from './history.js';

const retryFirst = 500;
const retryMost = 2000;  // a panel comes back at most this long after its station
const attemptMost = 2000;  // a connection attempt the station does not answer is given up
const pingEvery = 2000;
// Silence this long (pings unanswered) is a stalled link. The station answers pings on its I/O
// thread, also while its UI thread waits on a slow controller: silence means the station itself.
const stallAfter = 3500;
const noteTime = 5000;
// The station closes a display with this code when its panel got a new token.
const renewedCode = 4001;

const viewport = document.getElementById('viewport');
const stage = document.getElementById('stage');
const connection = document.getElementById('connection');
const toasts = document.getElementById('toasts');
const authority = document.getElementById('authority');
const trailNotice = document.getElementById('trail-notice');

class Station {
  constructor() {
    this.socket = null;
    this.retry = retryFirst;
    this.timer = null;
    this.countdown = null;
    this.handlers = {};
    this.heard = 0;
    this.pings = 0;
    this.requests = new Set();  // answers not yet come: a login's brings the renewed cookie
    setInterval(() => this.ping(), pingEvery);
    setInterval(() => this.watch(), 500);
  }

  // The panel first (a new one, or ours again), then its live screen. quiet: the
  // screen stays as it is meanwhile (the panel's token was renewed).
  async connect(quiet = false) {
    clearTimeout(this.timer);
    clearInterval(this.countdown);
    if (connection.hidden && !quiet) showConnection(t('connecting'));
    try {
      const r = await fetch('/api/panel', { method: 'POST' });
      if (!r.ok) {
        const answer = await r.json().catch(() => ({}));
        showConnection(r.status === 503 ? t('tooManyPanels') : (answer.error ?? `${t('station')}: ${r.status}`));
        this.scheduleReconnect();
        return;
      }
    } catch {
      this.scheduleReconnect();
      return;
    }
    const url = new URL('/ws', window.location.href);
    url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
    const socket = new WebSocket(url);
    this.socket = socket;
    const attempt = setTimeout(() => {
      if (this.socket === socket && socket.readyState === WebSocket.CONNECTING) this.drop(this.why);
    }, attemptMost);
    socket.addEventListener('open', () => {
      clearTimeout(attempt);
      this.retry = retryFirst;
      this.why = undefined;
      this.heard = performance.now();
    });
    socket.addEventListener('message', (ev) => {
      if (this.socket !== socket) return;
      this.heard = performance.now();
      let message;
      try {
        message = JSON.parse(ev.data);
      } catch {
        return;
      }
      this.handlers[message.type]?.(message);
    });
    socket.addEventListener('close', (ev) => {
      clearTimeout(attempt);
      if (this.socket !== socket) return;
      this.socket = null;
      if (ev.code === renewedCode) return this.follow();
      this.scheduleReconnect(this.retry, this.why ?? t('disconnected'));
    });
  }

  // The panel has a new token: connect with it once the answers under way (the
  // login's, which sets the cookie) are in; a login of another tab of this
  // browser sets it a moment after.
  async follow() {
    const waiting = [...this.requests];
    if (waiting.length) await Promise.allSettled(waiting);
    else await new Promise((resolve) => setTimeout(resolve, retryFirst));
    this.connect(true);
  }

  // Gives up the link (a stall or an unanswered attempt) and tries again at once.
  drop(why = t('disconnected')) {
    const socket = this.socket;
    this.socket = null;
    try {
      socket?.close();
    } catch {
      // closing a socket that never opened
    }
    this.scheduleReconnect(0, why);
  }

  ping() {
    if (this.connected) this.socket.send(JSON.stringify({ type: 'ping', id: ++this.pings }));
  }

  // A link that stays silent although pinged is shown as lost and made anew.
  watch() {
    // A hidden tab's timers are slowed down by the browser: silence there is not a stall.
    if (document.hidden) this.heard = performance.now();
    if (this.connected && performance.now() - this.heard > stallAfter) this.drop(t('stalled'));
  }

  // Back-off doubles up to retryMost; the screen stays visible but locked meanwhile.
  scheduleReconnect(wait = this.retry, why = t('disconnected')) {
    this.retry = Math.min(Math.max(this.retry, retryFirst) * 2, retryMost);
    let left = Math.ceil(wait / 1000);
    this.why = why;
    const say = () => showConnection(`${this.why} ${left > 0 ? t('retrying', left) : t('connecting')}`);
    say();
    clearInterval(this.countdown);
    this.countdown = setInterval(() => {
      left -= 1;
      if (left > 0) say();
    }, 1000);
    clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      clearInterval(this.countdown);
      this.connect();
    }, wait);
  }

  get connected() {
    return this.socket?.readyState === WebSocket.OPEN;
  }

  // An event without an answer to wait for; refusals come back as error messages.
  send(body) {
    if (!this.connected) {
      note(t('notConnected'));
      return false;
    }
    this.socket.send(JSON.stringify(body));
    return true;
  }

  // An event whose answer decides what the page does next.
  request(body) {
    const answer = this.ask(body);
    this.requests.add(answer);
    answer.finally(() => this.requests.delete(answer));
    return answer;
  }

  async ask(body) {
    try {
      const r = await fetch('/api/event', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
      });
      if (r.ok) return { ok: true };
      const answer = await r.json().catch(() => ({}));
      return { ok: false, status: r.status, code: answer.code, holder: answer.holder, retryAfter: answer.retryAfter,
               error: answer.error ?? `${t('station')}: ${r.status}` };
    } catch {
      return { ok: false, status: 0, error: t('notConnected') };
    }
  }
}

function showConnection(text) {
  connection.hidden = false;
  connection.querySelector('.connection-text').textContent = text;
}

// Another panel holds this machine: a notice naming it, and the plan read-only.
function showAuthority(a) {
  const foreign = a && !a.mine;
  authority.hidden = !foreign;
  authority.textContent = foreign ? t('heldBy', a.holder) : '';
  stage.classList.toggle('read-only', Boolean(foreign));
  document.body.dataset.authority = foreign ? 'other' : (a ? 'mine' : 'none');
}

// Cells the controller did not take as written (read back after key 10): marked
// until the next write or reload.
function showMarks(list) {
  for (const e of stage.querySelectorAll('[data-readback]')) {
    delete e.dataset.readback;
    e.removeAttribute('title');
  }
  for (const m of Array.isArray(list) ? list : []) {
    const e = view.control(m.name, m.index)?.el;
    if (!e) continue;
    e.dataset.readback = m.field ?? '';
    e.title = t('notTaken');
  }
}

// A short note of the station under the header, in the page language; while a
// dialog is open its reason goes into the dialog instead.
function note(text) {
  if (!text || dialogs.showReason(text)) return;
  const item = document.createElement('div');
  item.className = 'toast';
  item.setAttribute('role', 'status');
  item.textContent = text;
  toasts.appendChild(item);
  setTimeout(() => item.remove(), noteTime);
}

function buttonOf(ev) {
  return { 0: 1, 2: 2, 1: 4 }[ev.button] ?? 1;
}

function shiftOf(ev) {
  return (ev.shiftKey ? 1 : 0) | (ev.ctrlKey ? 2 : 0) | (ev.altKey ? 4 : 0);
}

const station = new Station();
const dialogs = new DialogLayer(document.getElementById('dialogs'), station);

// A press of a grid element, as the element itself would send it.
function sendPress(control, ev) {
  const box = control.el?.getBoundingClientRect();
  const width = Number(control.props.width) || 0, height = Number(control.props.height) || 0;
  const scale = box && box.width > 0 ? width / box.width : 0;
  const at = ev && box && ev.clientX !== undefined
    ? { x: Math.round((ev.clientX - box.left) * scale), y: Math.round((ev.clientY - box.top) * scale) }
    : { x: Math.round(width / 2), y: Math.round(height / 2) };
  station.send({
    control: control.name, index: control.index, event: 'MouseDown',
    button: ev ? buttonOf(ev) : 1, shift: ev ? shiftOf(ev) : 0, ...at,
  });
}

const view = new StageView(stage, {
  press(control, ev) {
    if (magnifying()) magnifier.open(dayOfCell(control.index));
    else sendPress(control, ev);
  },
  // The fill bars are as thin as the grid; where that is too thin for a finger they ask first.
  click(control) {
    const body = { control: control.name, event: 'Click' };
    if (!magnifying()) return station.send(body);
    const day = view.control('SoSa', 1)?.props.text ?? '';
    dialogs.ask({
      text: t(control.name === 'ZielAuffuellen' ? 'fillTargets' : 'fillTimes', day), yes: t('fill'),
      action: () => station.request(body),
    });
  },
});

const header = new HeaderView(stage, view, station);
const footer = new FooterView(stage, view, station);
const mask = new InputMaskView(stage, view, station);
const parameterInput = new ParameterInputView(stage, view, station);
// Built once; a new snapshot (a re-created component) only re-attaches them.
const timeline = new TimelineView(stage, view);
const history = new HistoryView(stage, view, station);
const companions = [header, footer, mask, parameterInput, timeline, history];

const openInput = () => (mask.open ? mask : parameterInput.open ? parameterInput : null);

// Behind an open input the screen is dimmed; a tap there says what to do.
const dim = document.createElement('div');
dim.className = 'dim';
dim.dataset.role = 'dim';
onPress(dim, () => openInput()?.hint());

const magnifier = new Magnifier(stage, view, {
  press: (control) => sendPress(control, null),
  blocked: () => {
    const input = openInput();
    input?.hint();
    return !!input;
  },
});
header.magnifier = magnifier;

// The grid is magnified where its press areas are smaller than a finger.
let gridSmall = false;
function measureGrid() {
  let least = Infinity;
  for (const name of ['Sollwert', 'Stunden', 'Minuten', 'Ziel']) {
    const box = view.control(name, 1)?.el?.querySelector('.hit')?.getBoundingClientRect();
    if (box && box.width > 0) least = Math.min(least, box.width, box.height);
  }
  gridSmall = least < 40;
  document.body.dataset.magnify = String(gridSmall && magnifier.enabled);
}
// Measured at the press itself: a window just resized may not have told the page yet.
const magnifying = () => {
  measureGrid();
  return gridSmall && magnifier.enabled;
};

// A tap beside the open magnifier closes it and does nothing else; the bars
// and the inputs keep working.
document.addEventListener('pointerdown', (ev) => {
  if (!magnifier.isOpen || openInput()) return;
  const keep = ev.target.closest?.('.magnifier, .header, .footer, #dialogs, #connection');
  if (keep) return;
  ev.stopPropagation();
  ev.preventDefault();
  magnifier.close();
}, true);

document.addEventListener('keydown', (ev) => {
  if (ev.key === 'Escape' && magnifier.isOpen && !openInput() && document.getElementById('dialogs').hidden) magnifier.close();
});

header.logout = () => {
  const name = view.screen?.operator ?? '';
  dialogs.ask({
    text: t('logOutWho', name), yes: t('logOut'),
    action: () => station.request({ control: 'Logout' }),
  });
};

// Keys 10 and 11 count the pending changes; key 11 asks before it throws them away.
footer.press = async (key) => {
  if (key === 11 && footer.armed && footer.pending > 0) {
    const n = footer.pending;
    await dialogs.ask({
      text: n === 1 ? t('discardOne') : t('discardN', n), yes: t('discard'), no: t('keep'),
      action: () => {
        footer.touch(11);
        return station.request({ control: 'Fußzeile', event: 'TasteClick', key: 11 });
      },
    });
    return;
  }
  const r = await station.request({ control: 'Fußzeile', event: 'TasteClick', key });
  if (!r.ok) dialogs.notice(refusalText(r));
};

// What differs from the plan last taken over: values the component paints
// green, and switches whose picture is not the one they had before the edit.
const changedColour = 0x008000;
// Kept for the tab, so that a reload in the middle of an edit still knows them.
const keptKey = 'corvel.switchesBefore';
const switchesBefore = new Map(JSON.parse(sessionStorage.getItem(keptKey) ?? '{}').cells ?? []);
let keptFor = JSON.parse(sessionStorage.getItem(keptKey) ?? '{}').for ?? null;
function keepSwitches() {
  sessionStorage.setItem(keptKey, JSON.stringify({ for: keptFor, cells: [...switchesBefore] }));
}
function trackPending() {
  const armed = footer.armed;
  let count = 0;
  for (let cell = 1; cell <= 28; cell++) {
    const sw = view.control('Sollwert', cell);
    if (sw?.el) {
      if (!armed) switchesBefore.set(cell, sw.props.picture);
      const changed = armed && switchesBefore.has(cell) && switchesBefore.get(cell) !== sw.props.picture;
      sw.el.classList.toggle('changed', changed);
      sw.el.dataset.changed = String(changed);
      if (changed) count += 1;
    }
    for (const name of ['Stunden', 'Minuten', 'Ziel']) {
      const c = view.control(name, cell);
      const changed = c?.props.foreColor === changedColour && c.props.visible !== false;
      c?.el?.classList.toggle('changed', changed);
      if (changed) count += 1;
    }
  }
  footer.pending = armed ? count : 0;
  if (!armed) keepSwitches();
}

// Whether the operator would lose something if the station went away now.
let unsaved = false;
function renderCompanions() {
  trackPending();
  for (const c of companions) c.render();  // the header first: it sets the page language
  const input = openInput();
  dim.hidden = !input;
  document.body.dataset.input = input ? 'open' : 'none';  // the notices wait behind an open input
  mask.root.classList.toggle('raised', mask.open);
  parameterInput.root.classList.toggle('raised', parameterInput.open);
  magnifier.render();
  unsaved = footer.armed || !!input;
}

// The whole screen is scaled to the window, keeping its proportions.
function fit() {
  const w = view.widthPx, h = view.heightPx;
  const scale = Math.min(window.innerWidth / w, window.innerHeight / h);
  stage.style.width = `${w}px`;
  stage.style.height = `${h}px`;
  stage.style.transform = `translate(${(window.innerWidth - w * scale) / 2}px, ${(window.innerHeight - h * scale) / 2}px) scale(${scale})`;
  // One CSS pixel of the window in pixels of the stage: the page's own frame keeps touch sizes.
  stage.style.setProperty('--u', String(Math.max(1, 1 / scale)));
  measureGrid();
}

let started = null;
station.handlers.snapshot = (m) => {
  const screen = m.screen ?? {};
  const restarted = started !== null && screen.started !== undefined && screen.started !== started;
  const lost = restarted && unsaved;
  started = screen.started ?? started;
  view.load(screen);
  // The switches before the edit belong to one machine of one start of the station.
  const owner = `${screen.started}|${screen.machine ?? view.control('Header')?.props.machine}`;
  if (owner !== keptFor) {
    switchesBefore.clear();
    keptFor = owner;
  }
  for (const c of companions) stage.appendChild(c.root);
  stage.appendChild(dim);
  stage.appendChild(magnifier.root);
  footer.reset();
  magnifier.close();
  renderCompanions();
  dialogs.set(screen.dialogs ?? []);
  showAuthority(screen.authority ?? null);
  header.showLink(screen.link ?? null);
  showMarks(screen.marked);
  showTrailNotice(trailNotice, screen.trailNotice ?? null);
  document.body.dataset.panel = String(screen.panel ?? '');
  fit();
  connection.hidden = true;
  document.body.dataset.ready = 'true';
  if (lost) dialogs.notice(t('editsLost'));
};

station.handlers.diff = (m) => {
  view.update(m.controls);
  renderCompanions();
  if (m.dialogs) dialogs.set(m.dialogs);
  if ('authority' in m) showAuthority(m.authority);
  if ('link' in m) header.showLink(m.link);
  if ('marked' in m) showMarks(m.marked);
  if ('trailNotice' in m) showTrailNotice(trailNotice, m.trailNotice);
};

station.handlers.navigate = (m) => {
  if (typeof m.url === 'string' && m.url) window.location.assign(m.url);
};

station.handlers.error = (m) => {
  // A refusal that comes with the station's question to take over says nothing more.
  if (!m.takeOver) note(refusalText(m));
};

station.handlers.pong = () => {};

window.addEventListener('resize', fit);
viewport.addEventListener('contextmenu', (ev) => ev.preventDefault());
station.connect();
