// The week as a picture: one row per day, one bar per shift from its start to
// its end, drawn from what the grid shows (the typed values included).
//
// When a shift runs follows the component's own clock and plan check:
// - The start of shift s of day d is d's midnight plus the start time shown.
//   Within a day, a start earlier than the (already moved) start before it lies
//   on the following day, as the shift clock reads it: once a day's cycle has
//   passed midnight, its later shifts run the next morning.
// - A shift ends where the next shift of the plan's sequence starts: shift s + 1
//   of the same day, and for shift 4 shift 1 of the following day (Saturday's
//   shift 4 ends with Sunday's shift 1 of the next week, drawn at the top). The
//   next shift's switch plays no part: the clock makes a switched-off shift the
//   running one while its time runs, and the check calls a switched-on shift
//   empty when the next one starts at the same time whether that one is on or
//   not. So a switched-off shift keeps its own stretch of the week (hatched)
//   instead of lengthening the bar before it.
// - Where the next start does not lie after the start (a plan the check paints
//   red), the bar has no length and is drawn as a thin mark at its start.

import { minutesText } from './clock.js';
import { el } from './dom.js';
import { places } from './places.js';
import { placeElement } from './screen.js';
import { cellOf, cells as cellNumbers, dayCount, days as dayNumbers, dayOf, shiftCount, shiftOf,
  shifts as shiftNumbers } from './grid.js';
import { t } from './texts.js';

export const dayMinutes = 1440;
export const weekMinutes = dayCount * dayMinutes;

// The plan as the grid shows it, or null while the grid shows no valid plan.
// control(name, index) gives a control's props; plan is the screen model's
// state of the plan (planStateOf): which cell runs, which values changed, which
// the check found fault with.
export function planFromControls(control, plan) {
  const has = (list, cell, field) => (list ?? []).some((c) => c.cell === cell && (!field || !c.field || c.field === field));
  const cells = [];
  for (const cell of cellNumbers) {
    const hour = control('Stunden', cell), minute = control('Minuten', cell);
    const button = control('Sollwert', cell), target = control('Ziel', cell);
    if (!hour || !minute || !button) return null;
    if (!/^\d+$/.test(hour.text ?? '') || !/^\d+$/.test(minute.text ?? '')) return null;
    const picture = String(button.picture ?? '');
    if (!/(OK|ESC)_small/i.test(picture)) return null;
    cells.push({
      hour: Number(hour.text),
      minute: Number(minute.text),
      on: /OK_small/i.test(picture),
      target: target?.text ?? '',
      timeFault: has(plan?.faults, cell, 'start'),
      switchFault: has(plan?.faults, cell, 'switch'),
      unsaved: has(plan?.changed, cell),
      running: plan?.running === cell,
    });
  }
  return cells;
}

// Bars of the 28 shifts (index cell − 1): start and end in minutes from Sunday
// 00:00 (the end may lie past Saturday midnight), and the pieces of the bar in
// the day rows ({day 1–7, from, to} in minutes of that day).
export function timelineBars(cells) {
  const starts = [];
  for (const day of dayNumbers) {
    let before = -1;
    for (const shift of shiftNumbers) {
      const c = cells[cellOf(day, shift) - 1];
      let start = c.hour * 60 + c.minute;
      if (shift > 1 && start < before) start += dayMinutes;
      before = start;
      starts.push((day - 1) * dayMinutes + start);
    }
  }
  return cells.map((c, i) => {
    const cell = i + 1, day = dayOf(cell), shift = shiftOf(cell);
    const start = starts[i];
    let end;
    if (shift < shiftCount) end = starts[i + 1];
    else if (day < dayCount) end = day * dayMinutes + cellStart(cells, day + 1);
    else end = weekMinutes + cellStart(cells, 1);
    end = Math.max(start, end);
    return {
      cell, day, shift, start, end, on: c.on, target: c.target,
      fault: c.timeFault || c.switchFault, running: c.running, unsaved: c.unsaved,
      segments: segmentsOf(start, end),
    };
  });
}

function cellStart(cells, day) {
  const c = cells[cellOf(day, 1) - 1];
  return c.hour * 60 + c.minute;
}

// Cuts [start, end] at midnights; what lies past Saturday goes on at Sunday.
function segmentsOf(start, end) {
  if (end === start) {
    const at = start % weekMinutes;
    return [{ day: Math.floor(at / dayMinutes) + 1, from: at % dayMinutes, to: at % dayMinutes }];
  }
  const out = [];
  for (let from = start; from < end;) {
    const midnight = (Math.floor(from / dayMinutes) + 1) * dayMinutes;
    const to = Math.min(end, midnight);
    const dayIndex = Math.floor(from / dayMinutes) % dayCount;
    const base = Math.floor(from / dayMinutes) * dayMinutes;
    out.push({ day: dayIndex + 1, from: from - base, to: to - base });
    from = to;
  }
  return out;
}

// The pieces to draw, each in a lane of its day row: a plan whose shifts
// overlap (one the check paints red) stacks them instead of hiding one.
export function pieces(bars) {
  const out = [];
  for (const bar of bars) {
    // A switched-off shift without length is not there at all, unless the check found fault with it.
    if (!bar.on && !bar.fault && bar.end === bar.start) continue;
    for (const segment of bar.segments) out.push({ bar, segment, lane: 0, lanes: 1 });
  }
  for (const day of dayNumbers) {
    const row = out.filter((p) => p.segment.day === day).sort((a, b) => a.segment.from - b.segment.from);
    // Pieces that overlap one another form a group; only a group shares its height.
    let group = [], ends = [], groupEnd = -1;
    const close = () => { for (const p of group) p.lanes = ends.length; };
    for (const p of row) {
      if (p.segment.from >= groupEnd) {
        close();
        group = []; ends = [];
      }
      let lane = ends.findIndex((e) => e <= p.segment.from);
      if (lane < 0) lane = ends.push(0) - 1;
      ends[lane] = p.segment.to;
      p.lane = lane;
      group.push(p);
      groupEnd = Math.max(groupEnd, p.segment.to);
    }
    close();
  }
  return out;
}

// ---- drawing ----------------------------------------------------------------------------

const svgNs = 'http://www.w3.org/2000/svg';
const size = { width: 1258, height: 353, axis: 30, names: 168, pad: 10, bar: 32 };
const storageKey = 'corvel.timeline';

function svg(tag, attrs, parent) {
  const e = document.createElementNS(svgNs, tag);
  for (const [k, v] of Object.entries(attrs ?? {})) e.setAttribute(k, String(v));
  if (parent) parent.appendChild(e);
  return e;
}

// colour, ground: colours of the palette (palette.css).
function hatch(defs, id, colour, ground) {
  const p = svg('pattern', { id, width: 12, height: 12, patternUnits: 'userSpaceOnUse', patternTransform: 'rotate(45)' }, defs);
  svg('rect', { width: 12, height: 12, style: `fill: var(${ground})` }, p);
  svg('line', { x1: 0, y1: 0, x2: 0, y2: 12, style: `stroke: var(${colour})`, 'stroke-width': 5 }, p);
}

// Draws the bars into a fresh SVG. days, shifts: the names the grid shows; now: minutes since
// Sunday 00:00, or null; rtl: time runs from right to left, as the grid's days do.
export function drawTimeline(bars, { days, shifts = [], now = null, rtl = false, empty = '' }) {
  const { width, height, axis, names, pad, bar } = size;
  const root = svg('svg', { class: 'timeline-svg', viewBox: `0 0 ${width} ${height}`, role: 'img' });
  const defs = svg('defs', {}, root);
  hatch(defs, 'tl-off', '--off-line', '--off');
  hatch(defs, 'tl-off-fault', '--fault', '--fault-light');
  const chartLeft = rtl ? pad : names;
  const chartWidth = width - names - pad;
  const rowHeight = (height - axis - pad) / dayCount;
  const x = (m) => chartLeft + (rtl ? dayMinutes - m : m) * chartWidth / dayMinutes;
  const rowTop = (day) => axis + (day - 1) * rowHeight;

  svg('rect', { class: 'tl-ground', x: 0, y: 0, width, height }, root);
  for (const day of dayNumbers) {
    svg('rect', { class: day % 2 ? 'tl-row' : 'tl-row tl-row-alt', x: chartLeft, y: rowTop(day), width: chartWidth, height: rowHeight }, root);
    const name = svg('text', { class: 'tl-day', x: rtl ? width - pad : pad, y: rowTop(day) + rowHeight / 2, 'text-anchor': rtl ? 'end' : 'start' }, root);
    name.textContent = days[day - 1] ?? '';
  }
  for (let h = 0; h <= 24; h += 2) {
    svg('line', { class: h % 6 ? 'tl-hour' : 'tl-hour tl-hour-major', x1: x(h * 60), x2: x(h * 60), y1: axis - 4, y2: height - pad }, root);
    const label = svg('text', { class: 'tl-axis', x: x(h * 60), y: axis - 9, 'text-anchor': h === 0 ? (rtl ? 'end' : 'start') : h === 24 ? (rtl ? 'start' : 'end') : 'middle' }, root);
    label.textContent = String(h).padStart(2, '0');
  }

  if (!bars) {
    const note = svg('text', { class: 'tl-empty', x: chartLeft + chartWidth / 2, y: axis + (height - axis) / 2, 'text-anchor': 'middle' }, root);
    note.textContent = empty;
    return root;
  }
  // Running and unsaved bars last, so their outlines lie over their neighbours,
  // and marks without length over everything.
  const rank = (b) => (b.end === b.start ? 2 : b.running || b.unsaved ? 1 : 0);
  const order = pieces(bars).sort((a, b) => rank(a.bar) - rank(b.bar));
  // Every piece that has room shows the target: a night shift shows it on both sides of midnight.
  const room = (p) => Math.abs(x(p.segment.to) - x(p.segment.from)) - ((p.lanes > 1 ? 9 : 14) * String(p.bar.target).length + 12);
  for (const piece of order) {
    const { bar: b, segment: s, lane, lanes } = piece;
    const band = lanes > 1 ? rowHeight - 6 : bar;
    const laneHeight = (band - (lanes - 1) * 3) / lanes;
    const y = rowTop(s.day) + (rowHeight - band) / 2 + lane * (laneHeight + 3);
    const x1 = Math.min(x(s.from), x(s.to)), w = Math.max(Math.abs(x(s.to) - x(s.from)), 6);
    const left = b.end === b.start ? x1 - 3 : x1;
    const state = [b.on ? 'on' : 'off', b.fault && 'fault', b.running && 'running', b.unsaved && 'unsaved'].filter(Boolean).join(' ');
    const g = svg('g', { class: `tl-bar ${state}`, 'data-cell': b.cell, 'data-day': s.day, 'data-from': s.from, 'data-to': s.to }, root);
    const title = svg('title', {}, g);
    title.textContent = `${days[b.day - 1] ?? ''} · ${shifts[b.shift - 1] ?? b.shift}: ${minutesText(b.start)}–${minutesText(b.end)}${b.on ? ` · ${b.target}` : ''}`;
    svg('rect', { class: 'tl-fill', x: left, y, width: w, height: laneHeight, rx: 4 }, g);
    if (b.unsaved) svg('rect', { class: 'tl-unsaved', x: left - 3, y: y - 3, width: w + 6, height: laneHeight + 6, rx: 6 }, g);
    const small = lanes > 1;
    if (b.on && room(piece) >= 0) {
      const label = svg('text', { class: small ? 'tl-target tl-small' : 'tl-target', x: left + w / 2, y: y + laneHeight / 2, 'text-anchor': 'middle' }, g);
      label.textContent = b.target;
    }
  }
  if (now !== null) {
    const day = Math.floor(now / dayMinutes) % dayCount + 1, at = now % dayMinutes;
    const top = rowTop(day) + 1, xNow = x(at);
    const g = svg('g', { class: 'tl-now', 'data-day': day, 'data-minute': Math.floor(at) }, root);
    svg('line', { x1: xNow, x2: xNow, y1: top, y2: top + rowHeight - 2 }, g);
    svg('path', { d: `M${xNow - 7} ${top} L${xNow + 7} ${top} L${xNow} ${top + 9} Z` }, g);
  }
  return root;
}

// The station button and the panel under the grid. The panel lies over the
// target table, whose targets it shows as the bars' labels.
export class TimelineView {
  constructor(stage, view) {
    this.view = view;
    this.root = el('div', 'timeline-layer');
    this.button = el('button', 'timeline-toggle', this.root);
    this.button.type = 'button';
    this.button.addEventListener('click', () => this.switch(!this.on));
    this.panel = el('div', 'timeline', this.root);
    this.panel.hidden = true;
    this.on = readSetting();
    this.drawn = '';
    // The now line moves with the clock, also while nothing else changes.
    setInterval(() => { if (this.on) this.render(); }, 20000);
  }

  switch(on) {
    this.on = on;
    try { localStorage.setItem(storageKey, on ? 'on' : 'off'); } catch { /* private mode: for this page only */ }
    this.render();
  }

  props(name, index = 0) {
    return this.view.control(name, index)?.props;
  }

  render() {
    const v = this.view;
    this.button.textContent = t('timeline');
    this.button.setAttribute('aria-pressed', String(this.on));
    const at = places(v);
    placeElement(this.button, at.timeline, v);
    this.panel.hidden = !this.on;
    if (!this.on) return;
    placeElement(this.panel, at.timelinePanel, v);

    const plan = planFromControls((name, index) => this.props(name, index), v.plan);
    const days = dayNumbers.map((d) => this.props('SoSa', d)?.text ?? '');
    const shifts = shiftNumbers.map((n) => this.props('Schicht', n)?.text ?? '');
    const rtl = (this.props('SoSa', 1)?.left ?? 0) > (this.props('SoSa', dayCount)?.left ?? 0);
    const clock = new Date();
    const now = clock.getDay() * dayMinutes + clock.getHours() * 60 + clock.getMinutes();
    const key = JSON.stringify([plan, days, shifts, rtl, now, t('timelineEmpty')]);
    if (key === this.drawn) return;
    this.drawn = key;
    const picture = drawTimeline(plan && timelineBars(plan), { days, shifts, now, rtl, empty: t('timelineEmpty') });
    picture.setAttribute('aria-label', t('timeline'));
    this.panel.replaceChildren(picture);
  }
}

function readSetting() {
  try { return localStorage.getItem(storageKey) === 'on'; } catch { return false; }
}
