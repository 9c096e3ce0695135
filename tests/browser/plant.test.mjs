// The plant overview and the printed plan in the browser: every machine of the
// demo plant as a card, a tap shows its plan on the panel (refused while the
// panel has changes pending), the print page on one A4 landscape sheet.
// Leaves every panel on its own machine and the plan as the demo project has it.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import * as h from './harness.mjs';

let browser, page;
h.screenOfFile((screen) => ({ browser, page } = screen));

const cards = (p) => p.locator('.machine');
const card = (p, machine) => p.locator(`.machine[data-machine="${machine}"]`);

async function openOverview(p) {
  await p.goto(new URL('/plant', h.stationUrl).href);
  await cards(p).nth(2).waitFor();
}

test('the overview shows every machine with the station\'s own view of it', async () => {
  await h.footerKey(page, 9).waitFor();
  // The header button of the panel leads there.
  await page.locator('[data-role="plant-overview"]').click();
  await page.waitForURL(/\/plant$/);
  await cards(page).nth(2).waitFor();
  assert.equal(await cards(page).count(), 3);
  const api = (await h.apiGet('/api/plant', page)).machines;
  assert.deepEqual(api.map((m) => m.name), ['Presse1', 'Presse2', 'Presse3']);
  for (const m of api) {
    const c = card(page, m.machine);
    assert.match(await h.textOf(c.locator('.machine-name')), new RegExp(m.name));
    assert.equal(await h.textOf(c.locator('[data-role="link"]')), m.link.text.de);
    // The demo plan is clean, with a running shift at any time of the week.
    assert.equal(m.plan.clean, true);
    assert.equal(await h.textOf(c.locator('[data-role="plan"]')), 'Plan fehlerfrei');
    assert.ok(m.running, `machine ${m.machine} runs a shift`);
    const running = await h.textOf(c.locator('[data-role="running"]'));
    assert.ok(running.includes(`${m.running.start}–${m.running.end}`), running);
    assert.equal(await h.textOf(c.locator('[data-role="authority"]')), 'Frei');
  }
  // The language keys switch the panel's language, which the page follows.
  await page.locator('.plant-language[data-language="en"]').click();
  await h.eventually(async () => (await h.textOf(card(page, 1).locator('[data-role="plan"]'))) === 'Plan without faults',
    'the overview in English');
  assert.equal((await h.apiGet('/api/health', page)).language, 'en');
  await page.locator('.plant-language[data-language="de"]').click();
  await h.eventually(async () => (await h.textOf(card(page, 1).locator('[data-role="plan"]'))) === 'Plan fehlerfrei',
    'German again');
});

test('a tap shows the machine\'s plan on the panel; refused while it has changes pending', async () => {
  await openOverview(page);
  await card(page, 2).click();
  await page.waitForURL((u) => u.pathname === '/');
  await page.waitForSelector('body[data-ready="true"]');
  await h.eventually(async () => (await h.apiGet('/api/health', page)).machine === 2, 'machine 2 on the panel');
  assert.match(await h.textOf(page.locator('.header-title')), /Presse2/);

  // An hour typed but not accepted: the panel cannot leave the plan for another machine.
  await h.press(page, 'Stunden', 5);
  const pad = h.keypad(page);
  await pad.waitFor();
  await h.type(pad, '7', 'ok');
  await pad.waitFor({ state: 'hidden' });
  await openOverview(page);
  const mine = card(page, 2).locator('[data-role="authority"]');
  await h.eventually(async () => /Änderungen offen/.test(await h.textOf(mine)), 'the pending edits in the overview');
  await card(page, 1).click();
  const refusal = card(page, 1).locator('[data-role="refusal"]');
  await refusal.waitFor();
  assert.match(await h.textOf(refusal), /übernehmen oder verwerfen/);
  await h.shot(page, 'plant-refused-1280x1024');
  assert.equal((await h.apiGet('/api/health', page)).machine, 2);

  // Discarded, the tap goes through: back to machine 1.
  await page.goto(h.stationUrl);
  await page.waitForSelector('body[data-ready="true"]');
  await h.discard(page);
  await openOverview(page);
  await card(page, 1).click();
  await page.waitForURL((u) => u.pathname === '/');
  await h.eventually(async () => (await h.apiGet('/api/health', page)).machine === 1, 'machine 1 again');
});

test('the overview redraws only the card whose machine changed, and its link pings and comes back by itself', async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 1024 } });
  const sockets = [], pings = [];
  await context.routeWebSocket(/\/ws$/, (ws) => {
    const server = ws.connectToServer();
    sockets.push(ws);
    ws.onMessage((m) => {
      if (typeof m === 'string' && JSON.parse(m).type === 'ping') pings.push(m);
      server.send(m);
    });
  });
  const overview = await context.newPage();
  overview.errors = [];
  overview.on('pageerror', (e) => overview.errors.push(e.message));
  await openOverview(overview);
  // The cards of machines 2 and 3 are marked; a change of machine 1's plan must leave them as they are.
  await overview.evaluate(() => {
    for (const n of [2, 3]) document.querySelector(`.machine[data-machine="${n}"]`).dataset.kept = 'yes';
  });
  const item = 'M01_pp!d20';  // machine 1's Monday shift 3 at 10:00: a fault of its plan
  const [before] = await h.controllerValues(item);
  await h.setController(item, [h.dayFraction(10)]);
  try {
    await h.eventually(async () => (await overview.locator('.machine[data-machine="1"][data-kept]').count()) === 0
      && (await overview.locator('.machine[data-kept="yes"]').count()) === 2, 'only card 1 drawn anew');
  } finally {
    await h.setController(item, [before]);
  }
  await h.eventually(() => pings.length >= 1, 'the overview pings the station', 6000);
  await sockets[0].close();
  const note = overview.locator('[data-role="note"]');
  await note.waitFor();
  assert.match(await h.textOf(note), /Verbindung zur Station unterbrochen/);
  await note.waitFor({ state: 'hidden' });
  assert.equal(sockets.length, 2, 'one new link, made by itself');
  assert.deepEqual(overview.errors, []);
  await context.close();
});

test('the overview and the printed plan at 800 × 600 and 1280 × 1024, and the sheet prints on one page', async () => {
  for (const [width, height] of [[800, 600], [1280, 1024]]) {
    const screen = await h.openScreen(browser, { width, height });
    await openOverview(screen);
    await h.shot(screen, `plant-${width}x${height}`);
    // Everything on one screen: no card runs past the window.
    const bottom = await cards(screen).last().evaluate((e) => e.getBoundingClientRect().bottom);
    assert.ok(bottom <= height, `the overview fits ${width} × ${height} (${bottom})`);
    await screen.goto(new URL('/print?machine=1', h.stationUrl).href);
    await screen.waitForSelector('body[data-ready="true"]');
    assert.equal(await screen.locator('.sheet-grid td[data-row="start"]').count(), 28);
    assert.equal(await screen.locator('.sheet-grid td.fault').count(), 0);
    assert.ok(await screen.locator('.sheet-timeline .tl-bar').count() > 0);
    await h.shot(screen, `print-${width}x${height}`);
    if (width === 1280) {
      const file = path.join(h.artifacts, 'print.pdf');
      await screen.pdf({ path: file, preferCSSPageSize: true, printBackground: true });
      const info = execFileSync('pdfinfo', [file], { encoding: 'utf8' });
      assert.match(info, /^Pages:\s+1$/m, info);
      // A4 landscape: 842 × 595 points.
      assert.match(info, /^Page size:\s+84[12]\.\d+ x 59[45]\.\d+ pts/m, info);
    }
    assert.deepEqual(screen.errors, []);
    await screen.context().close();
  }
});

test('the print page of no machine or of one the plant does not have is an error page', async () => {
  for (const [query, status] of [['', 400], ['?machine=x', 400], ['?machine=0', 404], ['?machine=9', 404]]) {
    const r = await fetch(new URL(`/print${query}`, h.stationUrl));
    assert.equal(r.status, status, query);
    assert.match(r.headers.get('content-type'), /text\/html/);
    assert.match(await r.text(), /No plan to print/);
  }
});

test('a machine whose plan has a fault shows the fault, never "Plan fehlerfrei"', async () => {
  // Monday's second shift of machine 2 at 02:24, before its first: the check finds a fault.
  const item = 'M02_pp!c20';
  const before = await h.controllerValues(item);
  await h.setController(item, [h.dayFraction(2, 24)]);
  try {
    await openOverview(page);
    await h.eventually(async () => (await h.apiGet('/api/plant', page)).machines[1].plan.clean === false,
      'the fault in the overview', 20000);
    const { message, fault } = (await h.apiGet('/api/plant', page)).machines[1].plan;
    assert.ok(message, 'the check names the fault');
    // The card says the fault in the station's words of the page's language.
    const words = fault.text[await page.evaluate(() => document.documentElement.lang)];
    assert.ok(words, 'the fault in words');
    const shown = card(page, 2).locator('[data-role="plan"]');
    await h.eventually(async () => (await h.textOf(shown)) === words, 'the card shows the fault', 20000);
    assert.notEqual(await h.textOf(shown), 'Plan fehlerfrei');
    assert.equal(await h.textOf(card(page, 1).locator('[data-role="plan"]')), 'Plan fehlerfrei');
  } finally {
    await h.setController(item, before);
  }
});
