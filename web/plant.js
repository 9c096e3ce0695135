// The plant overview: every machine of the station as a card. The page asks
// for the overview over the panel's link (link.js), gets it whole once, then
// only the machines whose entry changed, and redraws only their cards; it keeps
// no plan state of its own and checks nothing itself (the plan state is the
// component's own check, done by the station for each machine). It speaks the
// panel's language, and its language keys switch the panel's.
//
// A tap on a machine shows its plan on this panel, as key 9 does; the station
// refuses it while the panel has an open input or changes not yet accepted.
// Machines the plant's other stations serve follow, each card naming its
// station; a tap on one opens that station's page.

import { dateText, timeText } from './clock.js';
import { el } from './dom.js';
import { StationLink } from './link.js';
import { onPress } from './press.js';
import { changeText, runningText } from './plantwords.js';
import { pageLanguage, refusalText, setPageLanguage, t } from './texts.js';

const machinesEl = document.querySelector('[data-role="machines"]');
const note = document.querySelector('[data-role="note"]');
const cards = new Map();  // machine number → {entry, root}
const others = new Map();  // "station/machine" → entry of another station
let otherRoots = [];       // their cards, after the station's own
let languages = [];  // the panel's languages

function showNote(text) {
  note.hidden = !text;
  note.textContent = text ?? '';
}

const link = new StationLink({
  status: showNote,
  opened: () => link.send({ type: 'plant' }),
  unsent: () => showNote(t('notConnected')),
});

function linkOf(m) {
  if (!m.link) return { status: 'none', text: t('noLink') };
  const text = m.link.text?.[pageLanguage()] ?? t(`link_${m.link.status}`);
  return { status: m.link.status, text };
}

// The plan state as the machine's screen says it, in the page language.
// state: the classes of the card's plan line.
function planLine(m) {
  if (m.waiting) return { state: ['nodata', 'waiting'], text: t('planWaiting') };
  if (!m.plan || m.plan.valid === false) return { state: ['nodata'], text: m.plan?.message || t('planNoData') };
  if (m.plan.clean) return { state: ['clean'], text: t('planClean') };
  return { state: ['fault'], text: m.plan.fault?.text?.[pageLanguage()] ?? m.plan.message };
}

// other: a machine another station serves.
function card(m, other = false) {
  const link = linkOf(m);
  const root = el('div', `machine link-${link.status}`);
  root.dataset.machine = m.machine;
  root.setAttribute('role', 'button');
  root.tabIndex = 0;
  root.setAttribute('aria-label', `${m.name} · ${other ? t('openStation') : t('showPlan')}`);
  const head = el('div', 'machine-head', root);
  el('span', 'machine-name', head).textContent = m.name || `${t('machine')} ${m.machine}`;
  el('span', 'machine-number', head).textContent = `${t('machine')} ${m.machine}`;
  if (other) {
    root.classList.add('other');
    root.classList.toggle('offline', !m.online);
    root.dataset.station = m.station;
    const station = el('div', 'machine-station', root);
    station.dataset.role = 'station';
    station.textContent = [t('servedAt', m.station), m.online ? '' : t('stationOffline')].filter(Boolean).join(' · ');
  }

  const running = el('div', 'machine-running', root);
  running.dataset.role = 'running';
  running.classList.add(!m.running ? 'none' : m.running.on === false ? 'off' : 'on');
  running.textContent = runningText(m.running);

  const plan = el('div', 'machine-plan', root);
  plan.dataset.role = 'plan';
  const line = planLine(m);
  plan.classList.add(...line.state);
  plan.textContent = line.text;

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
  if (!other) {
    const actions = el('div', 'machine-actions', root);
    const print = el('a', 'machine-print', actions);
    print.href = `/print?machine=${m.machine}&lang=${pageLanguage()}`;
    print.dataset.role = 'print';
    print.textContent = t('print');
    print.addEventListener('click', (ev) => ev.stopPropagation());
    print.addEventListener('pointerdown', (ev) => ev.stopPropagation());
  }

  const change = el('div', 'machine-change', root);
  change.dataset.role = 'last-change';
  change.textContent = changeText(m.lastChange);
  if (m.refusal) {
    const refusal = el('div', 'machine-refusal', root);
    refusal.dataset.role = 'refusal';
    refusal.setAttribute('role', 'alert');
    refusal.textContent = m.refusal;
  }
  const open = other ? () => openStation(m) : () => showPlan(m.machine);
  onPress(root, open);
  root.addEventListener('keydown', (ev) => { if (ev.key === 'Enter') open(); });
  return root;
}

// Another station's machine: that station's own page shows it.
function openStation(m) {
  if (m.page) window.location.href = m.page;
  else showNote(t('noStationPage', m.station));
}

// The other stations' cards drawn anew after the station's own, by station and machine.
function drawOthers() {
  for (const root of otherRoots) root.remove();
  const sorted = [...others.values()].sort((a, b) => a.station.localeCompare(b.station) || a.machine - b.machine);
  otherRoots = sorted.map((m) => card(m, true));
  machinesEl.append(...otherRoots);
}

// One machine's card drawn anew, in its place among the others.
function drawCard(m) {
  const root = card(m);
  const shown = cards.get(m.machine);
  if (shown) {
    shown.root.replaceWith(root);
  } else {
    const after = [...cards.keys()].filter((n) => n > m.machine).sort((a, b) => a - b)[0];
    machinesEl.insertBefore(root, after !== undefined ? cards.get(after).root : otherRoots[0] ?? null);
  }
  cards.set(m.machine, { entry: m, root });
}

// The page's own words; the cards only when the language changed.
function renderFrame() {
  document.title = `Corvel – ${t('plantOverview')}`;
  document.querySelector('[data-role="title"]').textContent = t('plantOverview');
  document.querySelector('[data-role="back"]').textContent = t('backToPlan');
  renderLanguages();
}

function renderAll() {
  renderFrame();
  for (const { entry } of cards.values()) drawCard(entry);
  drawOthers();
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
  const shown = cards.get(machine);
  if (shown) drawCard({ ...shown.entry, refusal: refusalText(answer) || `${t('station')}: ${r.status}` });
}

function renderLanguages() {
  const group = document.querySelector('[data-role="languages"]');
  group.setAttribute('aria-label', t('language'));
  group.replaceChildren(...languages.map((code) => {
    const b = el('button', 'plant-language');
    b.type = 'button';
    b.textContent = code.toUpperCase();
    b.dataset.language = code;
    b.setAttribute('aria-pressed', String(code === pageLanguage()));
    onPress(b, () => {
      if (code !== pageLanguage()) link.send({ control: 'Header', event: 'SpracheGeandert', language: code });
    });
    return b;
  }));
}

// The panel's language, as its header says it (snapshot and diffs).
function followHeader(props) {
  if (!props) return;
  if (Array.isArray(props.languages)) languages = props.languages;
  const before = pageLanguage();
  if (props.language) setPageLanguage(props.language);
  if (pageLanguage() !== before || props.languages) renderAll();
}

function tick() {
  const now = new Date();
  document.querySelector('[data-role="clock"]').textContent = `${dateText(now)}\n${timeText(now)}`;
}

link.handlers.snapshot = (m) => followHeader(m.screen?.controls?.find((c) => c.name === 'Header')?.props);
link.handlers.diff = (m) => followHeader(m.controls?.find((c) => c.name === 'Header')?.props);
link.handlers.plant = (m) => {
  if (m.full) {
    for (const { root } of cards.values()) root.remove();
    cards.clear();
  }
  let othersChanged = m.full && others.size > 0;
  if (m.full) others.clear();
  for (const entry of m.others ?? []) {
    const key = `${entry.station}/${entry.machine}`;
    if (entry.gone) others.delete(key);
    else others.set(key, entry);
    othersChanged = true;
  }
  if (othersChanged) drawOthers();
  for (const entry of m.machines ?? []) {
    const shown = cards.get(entry.machine);
    if (!shown || JSON.stringify(shown.entry) !== JSON.stringify(entry)) drawCard(entry);
  }
  link.settled();
  document.body.dataset.ready = 'true';
};
link.handlers.error = (m) => showNote(refusalText(m));

tick();
setInterval(tick, 1000);
renderFrame();
link.connect();
