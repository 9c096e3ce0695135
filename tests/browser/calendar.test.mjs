// The calendar page on a station of its own: machines × weeks at a glance, which
// plan each week gets and its exception days, as GET /api/calendar says; both
// languages; legible at 800 × 600 and 1280 × 1024 (screenshots in artifacts/).

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import * as h from './harness.mjs';

let station, browser;

// The station's local panel plans here (planningLevel 0): the API is the planner's.
async function post(p, body) {
  const r = await fetch(new URL(p, station.url), {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
  });
  const answer = await r.json();
  assert.ok(r.ok, `POST ${p}: ${r.status} ${answer.error}`);
  return answer;
}

before(async () => {
  station = await h.ownStation({ settings: { planningLevel: 0 } });
  browser = await h.launch();
});
after(async () => {
  await browser?.close();
  await station?.stop();
});

test('the calendar shows every machine\'s coming weeks, their templates and exception days', async () => {
  const overview = await (await fetch(new URL('/api/calendar', station.url))).json();
  const [first, second] = [overview.firstOpen, overview.machines[0].weeks[2].week];
  await post('/api/calendar/templates', { name: 'Inventur', machine: 0, from: { machine: 2 } });
  await post('/api/calendar/weeks', { machines: [1, 3], weeks: [first, second], template: 'Inventur' });
  await post('/api/calendar/settings', { region: 'DE-BY' });
  await post('/api/calendar/exceptions', { machine: 0, first: second, last: second, rule: { kind: 'off' }, note: 'Betriebsurlaub' });

  for (const viewport of [{ width: 1280, height: 1024 }, { width: 800, height: 600 }]) {
    const context = await browser.newContext({ viewport });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(new URL('/calendar', station.url).href);
    await page.waitForSelector('body[data-ready="true"]');
    const rows = page.locator('.calendar-machine');
    assert.equal(await rows.count(), 3);
    const cell = (machine, week) => page.locator(`.calendar-machine[data-machine="${machine}"] .week[data-week="${week}"]`);
    assert.match(await h.textOf(cell(1, first)), /Vorlage „Inventur“/);
    assert.match(await h.textOf(cell(1, first)), /geplant/);
    assert.equal(await h.textOf(cell(2, first).locator('.week-choice')), 'unverändert');
    assert.equal(await cell(2, first).locator('[data-role="state"]').count(), 0, 'an unchanged week has no changeover');
    assert.match(await h.textOf(cell(3, second).locator('[data-role="days"]')), /Betriebsurlaub/);
    await h.shot(page, `calendar-${viewport.width}x${viewport.height}-de`);
    // Legible at the size: the first weeks fit beside the machine names.
    const box = await cell(1, first).boundingBox();
    assert.ok(box.x + box.width <= viewport.width, `the first week is in view at ${viewport.width}`);
    assert.ok(box.height >= 48, 'touch-sized');

    await page.locator('.plant-language[data-language="en"]').click();
    assert.match(await h.textOf(cell(1, first)), /template "Inventur"/);
    assert.match(await h.textOf(cell(3, second).locator('[data-role="days"]')), /Betriebsurlaub/);
    await h.shot(page, `calendar-${viewport.width}x${viewport.height}-en`);
    await page.locator('.plant-language[data-language="de"]').click();
    assert.deepEqual(errors, []);
    await context.close();
  }
});
