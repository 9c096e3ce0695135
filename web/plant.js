// The plant overview: every machine of the station as a card. The station
// sends the whole overview once this page asks for it over the panel's
// WebSocket, then only the machines whose entry changed; the page keeps no
// plan state of its own and checks nothing itself (the plan state is the
// component's own check, done by the station for each machine).
//
// A tap on a machine shows its plan on this panel, as key 9 does; the station
// refuses it while the panel has an open input or changes not yet accepted.

import { el } from './dom.js';
import { onPress } from './press.js';
import { changeText, runningText } from './plantwords.js';
import { pageLanguage, refusalText, setPageLanguage, t } from './texts.js';

const retry = 1000;
const languageKey = 'corvel.plant.language';

const machinesEl = document.querySelector('[data-role="machines"]');
const note = document.querySelector('[data-role="note"]');
const machines = new Map();  // machine number → entry

function linkOf(m) {
  if (!m.link) return { status: 'none', text: t('noLink') };
  const text = m.link.text?.[pageLanguage()] ?? t(`link_${m.link.status}`);
  return { status: m.link.status, text };
}

function render() {
  document.title = `Corvel – ${t('plantOverview')}`;
  document.querySelector('[data-role="title"]').textContent = t('plantOverview');
  document.querySelector('[data-role="back"]').textContent = t('backToPlan');
  renderLanguages();
  const shown = [...machines.values()].sort((a, b) => a.machine - b.machine);
  const cards = shown.map(card);
  machinesEl.replaceChildren(...cards);
}

function card(m) {
  const link = linkOf(m);
  const root = el('div', `machine link-${link.status}`);
  root.dataset.machine = m.machine;
  root.setAttribute('role', 'button');
  root.tabIndex = 0;
  root.setAttribute('aria-label', `${m.name} · ${t('showPlan')}`);
  const head = el('div', 'machine-head', root);
  el('span', 'machine-name', head).textContent = m.name || `${t('machine')} ${m.machine}`;
  el('span', 'machine-number', head).textContent = `${t('machine')} ${m.machine}`;

  const running = el('div', 'machine-running', root);
  running.dataset.role = 'running';
  running.classList.add(!m.running ? 'none' : m.running.on === false ? 'off' : 'on');
  running.textContent = runningText(m.running);

  const plan = el('div', 'machine-plan', root);
  plan.dataset.role = 'plan';
  if (m.waiting) {
    plan.classList.add('nodata', 'waiting');
    plan.textContent = t('planWaiting');
  } else if (!m.plan || m.plan.valid === false) {
    plan.classList.add('nodata');
    plan.textContent = m.plan?.message || t('planNoData');
  } else if (m.plan.clean) {
    plan.classList.add('clean');
    plan.textContent = t('planClean');
  } else {
    plan.classList.add('fault');
    plan.textContent = m.plan.message;
  }

  const state = el('div', 'machine-state', root);
  const linkEl = el('span', 'machine-link', state);
  linkEl.dataset.role = 'link';
  linkEl.textContent = link.text;
  const authority = el('span', 'machine-authority', state);
  authority.dataset.role = 'authority';
  if (m.authority) {
    authority.classList.add('held');
    authority.textContent = [t('heldByPanel', m.authority), m.pending ? t('pendingEdits') : ''].filter(Boolean).join(' · ');
  } else {
    authority.textContent = t('free');
  }
  const actions = el('div', 'machine-actions', root);
  const print = el('a', 'machine-print', actions);
  print.href = `/print?machine=${m.machine}`;
  print.dataset.role = 'print';
  print.textContent = t('print');
  print.addEventListener('click', (ev) => ev.stopPropagation());
  print.addEventListener('pointerdown', (ev) => ev.stopPropagation());

  const change = el('div', 'machine-change', root);
  change.dataset.role = 'last-change';
  change.textContent = changeText(m.lastChange);
  if (m.refusal) {
    const refusal = el('div', 'machine-refusal', root);
    refusal.dataset.role = 'refusal';
    refusal.setAttribute('role', 'alert');
    refusal.textContent = m.refusal;
  }
  onPress(root, () => showPlan(m.machine));
  root.addEventListener('keydown', (ev) => { if (ev.key === 'Enter') showPlan(m.machine); });
  return root;
}

// The panel's component goes to the machine; the panel's own page then shows it.
async function showPlan(machine) {
  let r;
  try {
    r = await fetch('/api/plant/show', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ machine }) });
  } catch {
    showNote(t('notConnected'));
    return;
  }
  if (r.ok) {
    window.location.href = '/';
    return;
  }
  const answer = await r.json().catch(() => ({}));
  const m = machines.get(machine);
  if (m) {
    m.refusal = refusalText(answer) || `${t('station')}: ${r.status}`;
    render();
  }
}

function showNote(text) {
  note.hidden = !text;
  note.textContent = text ?? '';
}

function renderLanguages() {
  const group = document.querySelector('[data-role="languages"]');
  group.setAttribute('aria-label', t('language'));
  group.replaceChildren(...['de', 'en'].map((code) => {
    const b = el('button', 'plant-language');
    b.type = 'button';
    b.textContent = code.toUpperCase();
    b.dataset.language = code;
    b.setAttribute('aria-pressed', String(code === pageLanguage()));
    onPress(b, () => {
      setPageLanguage(code);
      try { localStorage.setItem(languageKey, code); } catch { /* for this page only */ }
      render();
    });
    return b;
  }));
}

function tick() {
  const now = new Date();
  const two = (n) => String(n).padStart(2, '0');
  document.querySelector('[data-role="clock"]').textContent =
    `${two(now.getDate())}.${two(now.getMonth() + 1)}.${now.getFullYear()}\n${two(now.getHours())}:${two(now.getMinutes())}`;
}

// The panel (a new one, or this browser's again), then the overview over its WebSocket.
async function connect() {
  try {
    const r = await fetch('/api/panel', { method: 'POST' });
    if (!r.ok) throw new Error(String(r.status));
    if (!readLanguage()) {
      const health = await (await fetch('/api/health')).json();
      setPageLanguage(health.language);
    }
  } catch {
    showNote(t('notConnected'));
    setTimeout(connect, retry);
    return;
  }
  const url = new URL('/ws', window.location.href);
  url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
  const socket = new WebSocket(url);
  socket.addEventListener('open', () => socket.send(JSON.stringify({ type: 'plant' })));
  socket.addEventListener('message', (ev) => {
    let message;
    try { message = JSON.parse(ev.data); } catch { return; }
    if (message.type === 'plant') take(message);
    else if (message.type === 'error' && message.error) showNote(message.error);
  });
  socket.addEventListener('close', () => {
    showNote(t('disconnected'));
    setTimeout(connect, retry);
  });
}

function take(message) {
  if (message.full) machines.clear();
  for (const m of message.machines ?? []) machines.set(m.machine, m);
  showNote('');
  render();
}

function readLanguage() {
  try {
    const code = localStorage.getItem(languageKey);
    if (code) setPageLanguage(code);
    return code;
  } catch {
    return null;
  }
}

readLanguage();
tick();
setInterval(tick, 1000);
render();
connect();
