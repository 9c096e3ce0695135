// One machine's plan on a sheet for printing: the grid of start times,
// switches and targets, the week's timeline, the last write and the time it
// was printed. Everything comes from the station's plant instance of the
// machine (GET /api/plant/screen), drawn as its screen shows it.

import { dateText, timeText, two } from './clock.js';
import { el } from './dom.js';
import { cellOf, dayCount, days as dayNumbers, shifts as shiftNumbers } from './grid.js';
import { onPress } from './press.js';
import { changeText } from './plantwords.js';
import { planStateOf } from './screen.js';
import { dayShort, pageLanguage, setPageLanguage, t } from './texts.js';
import { dayMinutes, drawTimeline, planFromControls, timelineBars } from './timeline.js';

// The week the plan runs in now: Sunday to Saturday, as the grid's days.
export function weekText(now) {
  const sunday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - now.getDay());
  const saturday = new Date(sunday.getFullYear(), sunday.getMonth(), sunday.getDate() + dayCount - 1);
  return t('week', `${dateText(sunday)} – ${dateText(saturday)}`);
}

function controlsOf(screen) {
  const byKey = new Map();
  for (const c of screen.controls ?? []) byKey.set(`${c.name}#${c.index ?? 0}`, c.props ?? {});
  return (name, index = 0) => byKey.get(`${name}#${index}`);
}

function renderGrid(table, control, plan) {
  const days = dayNumbers.map((d) => control('SoSa', d)?.text || dayShort(d));
  const shifts = shiftNumbers.map((n) => control('Schicht', n)?.text || t('shift_n', n));
  const head = el('thead', '', table);
  const hr = el('tr', '', head);
  el('th', 'shift-name', hr).textContent = '';
  el('th', 'row-name', hr).textContent = '';
  for (const d of days) el('th', '', hr).textContent = d;
  const body = el('tbody', '', table);
  const rows = [
    ['start', (c) => `${two(c.hour)}:${two(c.minute)}`, (c) => c.timeFault],
    ['switch', (c) => (c.on ? t('switchOn') : t('switchOff')), (c) => c.switchFault],
    ['target', (c) => c.target, () => false],
  ];
  for (const shift of shiftNumbers) {
    rows.forEach(([key, text, fault], i) => {
      const tr = el('tr', i === 0 ? 'shift-first' : '', body);
      if (i === 0) {
        const name = el('th', 'shift-name', tr);
        name.rowSpan = rows.length;
        name.textContent = shifts[shift - 1];
      }
      el('th', 'row-name', tr).textContent = t(key);
      for (const day of dayNumbers) {
        const td = el('td', '', tr);
        const cell = cellOf(day, shift);
        td.dataset.cell = cell;
        td.dataset.row = key;
        const c = plan?.[cell - 1];
        if (!c) {
          td.classList.add('empty');
          td.textContent = '??';
          continue;
        }
        td.textContent = text(c);
        if (fault(c)) td.classList.add('fault');
        if (!c.on && key !== 'start') td.classList.add('off');
        if (c.running) td.classList.add('running');
      }
    });
  }
  return { days, shifts };
}

// The sheet speaks the language its address asks for (lang=), else the language of
// the panel that opens it; the component's texts on it come in the same language.
async function show() {
  const query = new URLSearchParams(window.location.search);
  const machine = query.get('machine');
  const printKey = document.querySelector('[data-role="print"]');
  const health = query.get('lang') ? {} : await fetch('/api/health').then((r) => r.json()).catch(() => ({}));
  setPageLanguage(query.get('lang') ?? health.language ?? 'de');
  printKey.textContent = t('print');
  onPress(printKey, () => window.print());
  document.querySelector('[data-role="back"]').textContent = t('plantOverview');

  const r = await fetch(`/api/plant/screen?machine=${encodeURIComponent(machine)}&lang=${pageLanguage()}`);
  const screen = await r.json().catch(() => ({}));
  if (!r.ok) {
    document.querySelector('[data-role="title"]').textContent = screen.error ?? `${t('station')}: ${r.status}`;
    return;
  }
  const m = screen.machine ?? {};
  const control = controlsOf(screen);
  const plan = planFromControls(control, planStateOf(screen.plan));
  const title = `${control('Überschrift')?.text || t('printTitle')} · ${m.name || ''} (${t('machine')} ${m.machine})`;
  document.documentElement.lang = pageLanguage();
  document.title = `Corvel – ${title}`;
  document.querySelector('[data-role="title"]').textContent = title;
  const now = new Date();
  document.querySelector('[data-role="week"]').textContent = weekText(now);
  const { days, shifts } = renderGrid(document.querySelector('[data-role="grid"]'), control, plan);
  const minutes = now.getDay() * dayMinutes + now.getHours() * 60 + now.getMinutes();
  const rtl = (control('SoSa', 1)?.left ?? 0) > (control('SoSa', dayCount)?.left ?? 0);
  const picture = drawTimeline(plan && timelineBars(plan), { days, shifts, now: minutes, rtl, empty: t('timelineEmpty') });
  picture.setAttribute('aria-label', t('timeline'));
  document.querySelector('[data-role="timeline"]').replaceChildren(picture);
  document.querySelector('[data-role="last-write"]').textContent = changeText(m.lastChange, 'lastWrite', 'noWrite');
  document.querySelector('[data-role="printed"]').textContent =
    t('printed', `${dateText(now)} ${timeText(now)}`);
  document.body.dataset.ready = 'true';
}

show();
