// The station's screen in the browser: one WebSocket to /ws brings the
// snapshot and then only what changed; the operator's presses go back as the
// station's events. The page keeps no plan state of its own. Each display is
// a panel of the station: POST /api/panel gives (or, after a reload, gives
// back) the panel in the HttpOnly cookie corvel_panel, which every request and
// the WebSocket carry by themselves.

import { StageView } from './screen.js';
import { FooterView, HeaderView, InputMaskView, ParameterInputView } from './companions.js';
import { DialogLayer } from './dialogs.js';
import { TimelineView } from './timeline.js';
import { t } from './texts.js';

const retryFirst = 500;
const retryMost = 10000;
const toastTime = 5000;

const viewport = document.getElementById('viewport');
const stage = document.getElementById('stage');
const connection = document.getElementById('connection');
const toasts = document.getElementById('toasts');
const authority = document.getElementById('authority');

class Station {
  constructor() {
    this.socket = null;
    this.retry = retryFirst;
    this.timer = null;
    this.handlers = {};
  }

  // The panel first (a new one, or ours again), then its live screen.
  async connect() {
    clearTimeout(this.timer);
    showConnection(t('connecting'));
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
    socket.addEventListener('open', () => {
      this.retry = retryFirst;
    });
    socket.addEventListener('message', (ev) => {
      let message;
      try {
        message = JSON.parse(ev.data);
      } catch {
        return;
      }
      this.handlers[message.type]?.(message);
    });
    socket.addEventListener('close', () => {
      if (this.socket !== socket) return;
      this.socket = null;
      this.scheduleReconnect();
    });
  }

  // Back-off doubles up to retryMost; the screen stays visible but locked meanwhile.
  scheduleReconnect() {
    const wait = this.retry;
    this.retry = Math.min(this.retry * 2, retryMost);
    let left = Math.ceil(wait / 1000);
    showConnection(`${t('disconnected')} ${t('retrying', left)}`);
    const countdown = setInterval(() => {
      left -= 1;
      if (left > 0) showConnection(`${t('disconnected')} ${t('retrying', left)}`);
    }, 1000);
    this.timer = setTimeout(() => {
      clearInterval(countdown);
      this.connect();
    }, wait);
  }

  get connected() {
    return this.socket?.readyState === WebSocket.OPEN;
  }

  // An event without an answer to wait for; refusals come back as error messages.
  send(body) {
    if (!this.connected) {
      toast(t('notConnected'));
      return false;
    }
    this.socket.send(JSON.stringify(body));
    return true;
  }

  // An event whose answer decides what the page does next.
  async request(body) {
    try {
      const r = await fetch('/api/event', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
      });
      if (r.ok) return { ok: true };
      const answer = await r.json().catch(() => ({}));
      return { ok: false, status: r.status, error: refusalText(answer) ?? `${t('station')}: ${r.status}` };
    } catch {
      return { ok: false, status: 0, error: t('notConnected') };
    }
  }
}

function showConnection(text) {
  connection.hidden = false;
  connection.querySelector('.connection-text').textContent = text;
}

// A refusal in the page language where the station's code is one the page knows.
function refusalText(answer) {
  if (answer.code === 'authority' && answer.holder) return t('heldBy', answer.holder);
  if (answer.code === 'input-open') return t('inputOpen');
  if (answer.code === 'changes-pending') return t('changesPending');
  if (answer.code === 'locked' && answer.retryAfter > 0) return t('lockedOut', answer.retryAfter);
  return answer.error;
}

// Another panel holds this machine: a notice naming it, and the plan read-only.
function showAuthority(a) {
  const foreign = a && !a.mine;
  authority.hidden = !foreign;
  authority.textContent = foreign ? t('heldBy', a.holder) : '';
  stage.classList.toggle('read-only', Boolean(foreign));
  document.body.dataset.authority = foreign ? 'other' : (a ? 'mine' : 'none');
}

function toast(text) {
  const item = document.createElement('div');
  item.className = 'toast';
  item.setAttribute('role', 'status');
  item.textContent = text;
  toasts.appendChild(item);
  setTimeout(() => item.remove(), toastTime);
}

function buttonOf(ev) {
  return { 0: 1, 2: 2, 1: 4 }[ev.button] ?? 1;
}

function shiftOf(ev) {
  return (ev.shiftKey ? 1 : 0) | (ev.ctrlKey ? 2 : 0) | (ev.altKey ? 4 : 0);
}

const station = new Station();
const dialogs = new DialogLayer(document.getElementById('dialogs'), station);
const view = new StageView(stage, {
  press(control, ev) {
    const box = ev.currentTarget.getBoundingClientRect();
    const scale = box.width > 0 ? (Number(control.props.width) || 0) / box.width : 0;
    station.send({
      control: control.name, index: control.index, event: 'MouseDown',
      button: buttonOf(ev), shift: shiftOf(ev),
      x: Math.round((ev.clientX - box.left) * scale), y: Math.round((ev.clientY - box.top) * scale),
    });
  },
  click(control) {
    station.send({ control: control.name, event: 'Click' });
  },
});

// Built once; a new snapshot (a re-created component) only re-attaches them.
const companions = [
  new HeaderView(stage, view, station),
  new FooterView(stage, view, station),
  new InputMaskView(stage, view, station),
  new ParameterInputView(stage, view, station),
  new TimelineView(stage, view),
];

function renderCompanions() {
  for (const c of companions) c.render();  // the header first: it sets the page language
}

// The whole screen is scaled to the window, keeping its proportions.
function fit() {
  const w = view.widthPx, h = view.heightPx;
  const scale = Math.min(window.innerWidth / w, window.innerHeight / h);
  stage.style.width = `${w}px`;
  stage.style.height = `${h}px`;
  stage.style.transform = `translate(${(window.innerWidth - w * scale) / 2}px, ${(window.innerHeight - h * scale) / 2}px) scale(${scale})`;
}

station.handlers.snapshot = (m) => {
  view.load(m.screen ?? {});
  for (const c of companions) stage.appendChild(c.root);
  renderCompanions();
  dialogs.set(m.screen?.dialogs ?? []);
  showAuthority(m.screen?.authority ?? null);
  document.body.dataset.panel = String(m.screen?.panel ?? '');
  fit();
  connection.hidden = true;
  document.body.dataset.ready = 'true';
};

station.handlers.diff = (m) => {
  view.update(m.controls);
  renderCompanions();
  if (m.dialogs) dialogs.set(m.dialogs);
  if ('authority' in m) showAuthority(m.authority);
};

station.handlers.navigate = (m) => {
  if (typeof m.url === 'string' && m.url) window.location.assign(m.url);
};

station.handlers.error = (m) => {
  toast(`${t('station')}: ${refusalText(m) ?? ''}`);
};

window.addEventListener('resize', fit);
viewport.addEventListener('contextmenu', (ev) => ev.preventDefault());
station.connect();
