// The link of a page to its station, the same for every page: POST /api/panel
// gives (or, after a reload, gives back) the panel in the HttpOnly cookie
// corvel_panel, which every request and the WebSocket /ws carry by themselves;
// the socket then brings the panel's snapshot and what changes. The link pings,
// takes silence as a stall, and reconnects by itself with a growing wait. A
// login renews the panel's token: its answer sets the new cookie, and the
// station closes the displays that came with the old one; the link then
// connects again without a word, once the login has answered.

import { t } from './texts.js';

const retryFirst = 500;
const retryMost = 2000;  // a page comes back at most this long after its station
const attemptMost = 2000;  // a connection attempt the station does not answer is given up
const pingEvery = 2000;
// Silence this long (pings unanswered) is a stalled link. The station answers pings on its I/O
// thread, also while its UI thread waits on a slow controller: silence means the station itself.
const stallAfter = 3500;
// The station closes a display with this code when its panel got a new token.
const renewedCode = 4001;

export class StationLink {
  // status(text): how the link stands while it is not live (the page shows it), null once
  // the page calls settled(); opened(): the socket is open, before its first message;
  // unsent(): a message could not be sent for want of a link.
  constructor({ status, opened = () => {}, unsent = () => {} }) {
    this.status = status;
    this.opened = opened;
    this.unsent = unsent;
    this.socket = null;
    this.retry = retryFirst;
    this.timer = null;
    this.countdown = null;
    this.handlers = {};  // message type → what the page does with it
    this.heard = 0;
    this.pings = 0;
    this.troubled = false;
    this.requests = new Set();  // answers not yet come: a login's brings the renewed cookie
    setInterval(() => this.ping(), pingEvery);
    setInterval(() => this.watch(), 500);
  }

  say(text) {
    this.troubled = true;
    this.status(text);
  }

  // The page shows a live screen again: the link's state is no longer said.
  settled() {
    this.troubled = false;
    this.status(null);
  }

  // The panel first (a new one, or ours again), then its live screen. quiet: the
  // page stays as it is meanwhile (the panel's token was renewed).
  async connect(quiet = false) {
    clearTimeout(this.timer);
    clearInterval(this.countdown);
    if (!this.troubled && !quiet) this.say(t('connecting'));
    try {
      const r = await fetch('/api/panel', { method: 'POST' });
      if (!r.ok) {
        const answer = await r.json().catch(() => ({}));
        this.scheduleReconnect(this.retry,
          r.status === 503 ? t('tooManyPanels') : (answer.error ?? `${t('station')}: ${r.status}`));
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
      this.opened();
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

  // Back-off doubles up to retryMost; the page stays visible but locked meanwhile.
  scheduleReconnect(wait = this.retry, why = t('disconnected')) {
    this.retry = Math.min(Math.max(this.retry, retryFirst) * 2, retryMost);
    let left = Math.ceil(wait / 1000);
    this.why = why;
    const say = () => this.say(`${this.why} ${left > 0 ? t('retrying', left) : t('connecting')}`);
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

  // A message without an answer to wait for; refusals come back as error messages.
  // False when there is no link to send it on.
  send(body) {
    if (!this.connected) {
      this.unsent();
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
