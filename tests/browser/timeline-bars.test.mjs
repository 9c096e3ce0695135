// The timeline's bars from plan values, without a browser: where each shift
// starts and ends and how it is cut into day rows.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pieces, planFromControls, timelineBars } from '../../web/timeline.js';

const hm = (h, m = 0) => h * 60 + m;
const day = (d) => (d - 1) * 1440;

// Every day 06:00, 14:00, 22:00 on and 06:00 off, then the changes given as
// cell → {hh:mm, on, …}.
function plan(changes = {}) {
  const cells = [];
  for (let cell = 1; cell <= 28; cell++) {
    const shift = (cell - 1) % 4 + 1;
    const [hour, minute] = [[6, 0], [14, 0], [22, 0], [6, 0]][shift - 1];
    cells.push({ hour, minute, on: shift !== 4, target: String(cell * 10), timeFault: false, switchFault: false, unsaved: false, running: false });
  }
  for (const [cell, c] of Object.entries(changes)) {
    const [hour, minute] = (c.at ?? `${cells[cell - 1].hour}:${cells[cell - 1].minute}`).split(':').map(Number);
    Object.assign(cells[cell - 1], c, { hour, minute });
  }
  return cells;
}

test('bars: a night shift over midnight, a switched-off shift, Saturday into Sunday and a faulty day', () => {
  const bars = timelineBars(plan({
    1: { on: false },  // Sunday 06:00 off
    // Wednesday 06:00, 14:00, 10:00, 22:00: the check paints shifts 2 to 4 and Thursday's shift 1
    14: { timeFault: true }, 15: { at: '10:00', timeFault: true }, 16: { at: '22:00', timeFault: true, unsaved: true }, 17: { timeFault: true },
    27: { running: true },
  }));
  const cases = [
    // cell, start, end, on, fault, segments [day, from, to]
    [1, hm(6), hm(14), false, false, [[1, hm(6), hm(14)]]],
    [3, hm(22), day(2) + hm(6), true, false, [[1, hm(22), 1440], [2, 0, hm(6)]]],
    // shift 4 off at 06:00 next morning up to the next day's 06:00: no length
    [4, day(2) + hm(6), day(2) + hm(6), false, false, [[2, hm(6), hm(6)]]],
    // shift 3 at 10:00 after 14:00 lies on Thursday, and with it shift 4
    [14, day(4) + hm(14), day(5) + hm(10), true, true, [[4, hm(14), 1440], [5, 0, hm(10)]]],
    [15, day(5) + hm(10), day(5) + hm(22), true, true, [[5, hm(10), hm(22)]]],
    // shift 4 at Thursday 22:00 would end at Thursday 06:00, before its start
    [16, day(5) + hm(22), day(5) + hm(22), false, true, [[5, hm(22), hm(22)]]],
    [17, day(5) + hm(6), day(5) + hm(14), true, true, [[5, hm(6), hm(14)]]],
    // Saturday's night shift runs into Sunday of the next week, drawn in Sunday's row
    [27, day(7) + hm(22), day(8) + hm(6), true, false, [[7, hm(22), 1440], [1, 0, hm(6)]]],
    [28, day(8) + hm(6), day(8) + hm(6), false, false, [[1, hm(6), hm(6)]]],
  ];
  for (const [cell, start, end, on, fault, segments] of cases) {
    const b = bars[cell - 1];
    assert.deepEqual(
      [b.cell, b.start, b.end, b.on, b.fault, b.segments.map((s) => [s.day, s.from, s.to])],
      [cell, start, end, on, fault, segments], `cell ${cell}`);
  }
  assert.equal(bars[15].unsaved, true);
  assert.equal(bars[26].running, true);
  assert.equal(bars[26].target, '270');
  assert.equal(bars.filter((b) => b.running).length, 1);

  // Thursday's row holds Wednesday's overlapping shifts too: two lanes where they overlap, nothing hidden.
  const thursday = pieces(bars).filter((p) => p.segment.day === 5).map((p) => [p.bar.cell, p.lane, p.lanes]);
  assert.deepEqual(thursday.sort((a, b) => a[0] - b[0]), [[14, 0, 2], [15, 0, 2], [16, 0, 1], [17, 1, 2], [18, 1, 2], [19, 0, 1]]);
  assert.ok(pieces(bars).every((p) => p.bar.cell !== 28), 'a switched-off shift without length is left out');
});

test('bars: a day whose shifts all start after midnight, and an off shift between two on shifts', () => {
  // Monday 22:00, 06:00, 14:00, 20:00: shifts 2 to 4 run on Tuesday; Tuesday's shift 1 at 22:00
  const bars = timelineBars(plan({ 5: { at: '22:00' }, 6: { at: '06:00' }, 7: { at: '14:00', on: false }, 8: { at: '20:00', on: true }, 9: { at: '22:00' } }));
  const spans = [5, 6, 7, 8].map((c) => [bars[c - 1].start, bars[c - 1].end]);
  assert.deepEqual(spans, [
    [day(2) + hm(22), day(3) + hm(6)],
    [day(3) + hm(6), day(3) + hm(14)],
    [day(3) + hm(14), day(3) + hm(20)],  // switched off: its time is not given to shift 2
    [day(3) + hm(20), day(3) + hm(22)],
  ]);
  // Sunday's shift 4 (06:00 Monday, off) now ends at Monday's 22:00
  assert.deepEqual([bars[3].start, bars[3].end], [day(2) + hm(6), day(2) + hm(22)]);
});

test('the plan read from the grid: values, and faults, changes and the running cell as the screen model says them; no plan while it shows "??"', () => {
  const props = new Map();
  for (let cell = 1; cell <= 28; cell++) {
    props.set(`Stunden#${cell}`, { text: '06', backColor: 0xc0c0c0, foreColor: 0 });
    props.set(`Minuten#${cell}`, { text: '30', backColor: 0xc0c0c0, foreColor: 0 });
    props.set(`Sollwert#${cell}`, { picture: '/project/Standard/OK_small_1280.gif', backColor: 0xc0c0c0 });
    props.set(`Ziel#${cell}`, { text: '1200', foreColor: 0 });
  }
  props.get('Sollwert#3').picture = '/project/Standard/ESC_small_1280.gif';
  const lookup = (name, index = 0) => props.get(`${name}#${index}`);
  const state = {
    running: 5,
    changed: [{ cell: 4, field: 'target' }],
    faults: [{ cell: 2, field: 'start' }, { cell: 3, field: 'switch' }],
  };

  const cells = planFromControls(lookup, state);
  const pick = (c) => [c.hour, c.minute, c.on, c.target, c.timeFault, c.switchFault, c.unsaved, c.running];
  assert.deepEqual(cells.slice(0, 5).map(pick), [
    [6, 30, true, '1200', false, false, false, false],
    [6, 30, true, '1200', true, false, false, false],
    [6, 30, false, '1200', false, true, false, false],
    [6, 30, true, '1200', false, false, true, false],
    [6, 30, true, '1200', false, false, false, true],
  ]);
  // Paint alone says nothing: a cell painted dark red or green is not taken for a fault or a change.
  Object.assign(props.get('Minuten#6'), { backColor: 0x0000c0, foreColor: 0x008000 });
  assert.deepEqual(pick(planFromControls(lookup, state)[5]), [6, 30, true, '1200', false, false, false, false]);
  // No valid data: the model names no running cell.
  assert.equal(planFromControls(lookup, { ...state, running: null })[4].running, false);
  props.get('Stunden#9').text = '??';
  assert.equal(planFromControls(lookup, state), null);
});
