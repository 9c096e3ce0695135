// The calendar at a glance: for every machine the coming weeks, which plan each
// gets (unchanged, a template, edited), its exception days and its changeover
// state, as GET /api/calendar gives them. The page decides nothing itself: the
// station resolves every week. Reading only; weeks are planned through the
// station's API (docs/host.md).

import { el } from './dom.js';

const languageKey = 'corvel.plant.language';
const words = {
  de: {
    title: 'Kalender', back: 'Zum Plan', machine: 'Maschine', unchanged: 'unverändert', edited: 'für die Woche bearbeitet',
    continued: 'wie Vorwoche', template: 'Vorlage „{0}“', weekOf: 'ab {0}',
    planned: 'geplant', 'written-in-part': 'zum Teil geschrieben', written: 'geschrieben', alarm: 'Alarm',
    skipped: 'ausgelassen', days: 'Ausnahmetage: {0}', notConnected: 'Keine Verbindung zur Station.',
    reason: {
      'changed-elsewhere': 'anderswo geändert', 'pending-edits': 'Änderungen offen', unreachable: 'nicht erreichbar',
      'no-plan': 'kein Plan', 'write-failed': 'Schreiben fehlgeschlagen', audit: 'Protokoll nicht schreibbar',
    },
  },
  en: {
    title: 'Calendar', back: 'To the plan', machine: 'Machine', unchanged: 'unchanged', edited: 'edited for the week',
    continued: 'as the week before', template: 'template "{0}"', weekOf: 'from {0}',
    planned: 'planned', 'written-in-part': 'written in part', written: 'written', alarm: 'alarm',
    skipped: 'skipped', days: 'exception days: {0}', notConnected: 'No connection to the station.',
    reason: {
      'changed-elsewhere': 'changed elsewhere', 'pending-edits': 'edits pending', unreachable: 'unreachable',
      'no-plan': 'no plan', 'write-failed': 'write failed', audit: 'audit trail not writable',
    },
  },
};
const dayNames = { de: ['So', 'Mo', 'Di', 'Mi', 'Do', 'Fr', 'Sa'], en: ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'] };

let language = 'de';
let calendar = null;

const say = (key, ...args) => String(words[language][key] ?? key).replace(/\{(\d)\}/g, (_, i) => args[Number(i)]);

// "2027-03-28" as the language writes a date.
function dateText(iso) {
  const [y, m, d] = iso.split('-');
  return language === 'de' ? `${d}.${m}.${y}` : iso;
}

function choiceText(w) {
  if (w.choice === 'template') return say('template', w.template);
  return say(w.choice);
}

// An unchanged week is never changed over: it has no state to tell.
function stateText(w) {
  if (w.choice === 'unchanged') return '';
  const state = say(w.state);
  return w.reason ? `${state}: ${words[language].reason[w.reason] ?? w.reason}` : state;
}

function daysText(w) {
  const days = (w.exceptions ?? []).map((e) => `${dayNames[language][e.day - 1]} ${language === 'de' ? e.name : e.englishName || e.name}`);
  return days.length ? say('days', days.join(', ')) : '';
}

function weekCell(w) {
  const td = el('td', `week choice-${w.choice} state-${w.state}`);
  td.dataset.week = w.week;
  el('span', 'week-choice', td).textContent = choiceText(w);
  const stateWords = stateText(w);
  if (stateWords) {
    const state = el('span', 'week-state', td);
    state.dataset.role = 'state';
    state.textContent = stateWords;
  }
  const days = daysText(w);
  if (days) {
    const d = el('span', 'week-days', td);
    d.dataset.role = 'days';
    d.textContent = days;
  }
  return td;
}

function render() {
  document.documentElement.lang = language;
  document.title = `Corvel – ${say('title')}`;
  document.querySelector('[data-role="title"]').textContent = say('title');
  document.querySelector('[data-role="back"]').textContent = say('back');
  renderLanguages();
  const grid = document.querySelector('[data-role="grid"]');
  if (!calendar) return grid.replaceChildren();
  const table = el('table', 'calendar-table');
  const head = el('tr', '', el('thead', '', table));
  el('th', '', head).textContent = say('machine');
  for (const w of calendar.machines[0]?.weeks ?? []) el('th', '', head).textContent = say('weekOf', dateText(w.week));
  const body = el('tbody', '', table);
  for (const m of calendar.machines) {
    const row = el('tr', 'calendar-machine', body);
    row.dataset.machine = m.machine;
    el('th', '', row).textContent = m.name || `${say('machine')} ${m.machine}`;
    for (const w of m.weeks) row.append(weekCell(w));
  }
  grid.replaceChildren(table);
}

function renderLanguages() {
  const box = document.querySelector('[data-role="languages"]');
  box.replaceChildren(...Object.keys(words).map((code) => {
    const b = el('button', 'plant-language');
    b.dataset.language = code;
    b.textContent = code.toUpperCase();
    b.setAttribute('aria-pressed', String(code === language));
    b.addEventListener('click', () => {
      language = code;
      try { localStorage.setItem(languageKey, code); } catch { /* kept for this page only */ }
      render();
    });
    return b;
  }));
}

function showNote(text) {
  const note = document.querySelector('[data-role="note"]');
  note.textContent = text;
  note.hidden = !text;
}

async function load() {
  try {
    const r = await fetch('/api/calendar?weeks=12');
    if (!r.ok) throw new Error((await r.json()).error ?? String(r.status));
    calendar = await r.json();
    showNote('');
  } catch (e) {
    showNote(`${say('notConnected')} ${e.message ?? ''}`.trim());
  }
  render();
  document.body.dataset.ready = 'true';
}

try {
  const stored = localStorage.getItem(languageKey);
  if (stored && words[stored]) language = stored;
} catch { /* the default language */ }
render();
load();
