// The week timeline in the browser: switched on by the station button, its bars
// follow the plan the grid shows, the running shift, pending edits and faults.
// Leaves the plan as the demo project has it.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as h from './harness.mjs';

const { control, footerKey } = h;
let page;
h.screenOfFile((screen) => ({ page } = screen));

const toggle = () => page.locator('.timeline-toggle');
const bars = (cell) => page.locator(`.timeline .tl-bar[data-cell="${cell}"]`);

// The pieces of a shift's bar as [day, from, to, classes].
async function pieces(cell) {
  return bars(cell).evaluateAll((list) => list.map((g) => [
    Number(g.dataset.day), Number(g.dataset.from), Number(g.dataset.to), g.getAttribute('class'),
  ]));
}

async function enterHour(cell, value) {
  await h.press(page, 'Stunden', cell);
  const pad = h.keypad(page);
  await pad.waitFor();
  await h.type(pad, String(value), 'ok');
  await pad.waitFor({ state: 'hidden' });
  await h.closeMagnifier(page);
}

test('the station button shows the week: bars of the demo plan, the running shift, the now line', async () => {
  assert.equal(await h.textOf(toggle()), 'Wochenzeitleiste');
  assert.equal(await page.locator('.timeline').isVisible(), false);
  await toggle().click();
  assert.equal(await toggle().getAttribute('aria-pressed'), 'true');
  await page.locator('.timeline .tl-bar').first().waitFor();

  // Sunday's night shift runs into Monday's row; its off shifts are hatched.
  assert.deepEqual((await pieces(3)).map((p) => p.slice(0, 3)), [[1, 1320, 1440], [2, 0, 360]], 'Sunday shift 3');
  assert.deepEqual((await pieces(1)).map((p) => p.slice(0, 3)), [[1, 360, 840]]);
  assert.match((await pieces(1))[0][3], /\boff\b/);
  assert.equal(await bars(4).count(), 0, 'a switched-off shift without length is not drawn');
  assert.equal(await h.textOf(bars(6).locator('.tl-target')), '1200');

  // The running shift is the one the component marks light green.
  const marked = await page.locator('.ctl[data-name="DoppelPunkt"]').evaluateAll((list) =>
    list.filter((e) => getComputedStyle(e).backgroundColor === 'rgb(192, 255, 192)').map((e) => Number(e.dataset.index)));
  const running = await page.locator('.timeline .tl-bar.running').evaluateAll((list) => [...new Set(list.map((g) => Number(g.dataset.cell)))]);
  assert.deepEqual(running, marked);

  const today = await page.evaluate(() => new Date().getDay() + 1);
  assert.equal(Number(await page.locator('.timeline .tl-now').getAttribute('data-day')), today);

  await page.locator('[data-language="en"]').click();
  await h.eventually(async () => (await h.textOf(toggle())) === 'Week timeline', 'the English button');
  assert.equal(await h.textOf(page.locator('.timeline .tl-day').first()), 'Sunday');
  await page.locator('[data-language="de"]').click();
  await h.eventually(async () => (await h.textOf(page.locator('.timeline .tl-day').first())) === 'Sonntag', 'German again');
  await h.shot(page, '20-timeline');
});

test('typed values move the bars at once, outlined as unsaved and red where the plan breaks; key 11 takes them back', async () => {
  await enterHour(6, 15);  // Monday shift 2 at 15:00, not written
  await h.eventually(async () => (await pieces(6))[0]?.[1] === 900, 'the moved bar');
  assert.deepEqual((await pieces(5)).map((p) => p.slice(0, 3)), [[2, 360, 900]], 'shift 1 ends where shift 2 starts');
  assert.match((await pieces(6))[0][3], /\bunsaved\b/);
  assert.doesNotMatch((await pieces(5))[0][3], /\bunsaved\b/);

  await enterHour(7, 10);  // Monday shift 3 at 10:00: before shift 2, the component paints it red
  await h.eventually(async () => /\bfault\b/.test((await pieces(7))[0]?.[3] ?? ''), 'the faulty bar');
  // Every cell whose time or switch the component paints dark red, and no other, is a red bar.
  const red = await page.locator('.ctl[data-name="Stunden"], .ctl[data-name="Minuten"], .ctl[data-name="Sollwert"]').evaluateAll((list) =>
    [...new Set(list.filter((e) => getComputedStyle(e).backgroundColor === 'rgb(192, 0, 0)').map((e) => Number(e.dataset.index)))]);
  const faulty = await page.locator('.timeline .tl-bar.fault').evaluateAll((list) => [...new Set(list.map((g) => Number(g.dataset.cell)))]);
  assert.deepEqual(faulty.sort((a, b) => a - b), red.sort((a, b) => a - b));
  assert.deepEqual(red, [6, 7, 8]);
  await h.shot(page, '21-timeline-pending');
  await page.setViewportSize({ width: 800, height: 600 });
  await h.shot(page, '21-timeline-pending-800');
  await page.setViewportSize({ width: 1280, height: 1024 });

  await h.discard(page);
  await h.eventually(async () => (await pieces(6))[0]?.[1] === 840, 'the plan again');
  assert.equal(await page.locator('.timeline .tl-bar.unsaved, .timeline .tl-bar.fault').count(), 0);
  await page.setViewportSize({ width: 800, height: 600 });
  await h.shot(page, '22-timeline-800');
  await page.setViewportSize({ width: 1280, height: 1024 });

  await toggle().click();
  assert.equal(await page.locator('.timeline').isVisible(), false);
  assert.ok(await control(page, 'Ziel', 6).isVisible(), 'the target table is back');
});
