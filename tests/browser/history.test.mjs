// The history dialog: the station button opens the machine's latest changes
// from the audit trail, an entry shows its week, and "Als Änderung laden"
// brings it back as pending (green) edits that only key 10 would write.
// Leaves the plan as the demo project has it.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as h from './harness.mjs';

const { control, footerKey } = h;
let page;
h.screenOfFile((screen) => ({ page } = screen));

const historyButton = () => page.locator('[data-role="history"]');
const historyBox = () => page.locator('#history .dialog.history');

async function enterHour(cell, value) {
  await h.press(page, 'Stunden', cell);
  const pad = h.keypad(page);
  await pad.waitFor();
  await h.type(pad, String(value), 'ok');
  await pad.waitFor({ state: 'hidden' });
  await h.closeMagnifier(page);
}

async function write() {
  await footerKey(page, 10).click();
  await h.eventually(async () => !(await control(page, 'Stunden', 6).evaluate((e) => e.classList.contains('changed'))), 'the write');
}

// The touch size of every button of the dialog, the smaller side.
async function smallestButton() {
  return historyBox().locator('button').evaluateAll((list) =>
    Math.min(...list.map((b) => Math.min(b.getBoundingClientRect().width, b.getBoundingClientRect().height))));
}

test('the history shows who changed which cell; a past week comes back green and is not written', async () => {
  const original = Number(await h.textOf(control(page, 'Stunden', 6)));
  const changed = original === 15 ? 16 : 15;
  await enterHour(6, changed);
  await write();
  await enterHour(6, original);
  await write();
  const machine = (await h.apiGet('/api/health', page)).machine;
  const times = 'M01_pp!b19-e25';  // the start times the component writes
  const timesBefore = await h.controllerValues(times);

  assert.equal(await h.textOf(historyButton()), 'Verlauf');
  await historyButton().click();
  await historyBox().waitFor();
  const intents = historyBox().locator('.history-entry[data-kind="write_intent"]');
  await h.eventually(async () => (await intents.count()) >= 2, 'two writes in the list');
  const newest = await h.textOf(intents.first().locator('.history-changes'));
  assert.match(newest, new RegExp(`^Mo 2 Beginn ${String(changed).padStart(2, '0')}:\\d\\d → ${String(original).padStart(2, '0')}:`));
  assert.match(await h.textOf(intents.first().locator('.history-kind')), /Übertragung/);
  await h.shot(page, '40-history-1280');
  assert.ok(await smallestButton() >= 48, 'touch sizes at 1280×1024');
  await page.setViewportSize({ width: 800, height: 600 });
  await h.shot(page, '41-history-800');
  assert.ok(await smallestButton() >= 48, 'touch sizes at 800×600');
  const box = await historyBox().boundingBox();
  assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= 800 && box.y + box.height <= 600, 'the dialog fits 800×600');

  // The first write's week: Monday shift 2 at the changed hour.
  await intents.nth(1).click();
  const monday2 = historyBox().locator('.history-week td[data-cell="6"] .start');
  await monday2.waitFor();
  assert.match(await h.textOf(monday2), new RegExp(`^${String(changed).padStart(2, '0')}:`));
  await h.shot(page, '42-history-version-800');
  await page.setViewportSize({ width: 1280, height: 1024 });
  await h.shot(page, '43-history-version-1280');

  await historyBox().locator('[data-role="history-load"]').click();
  await historyBox().waitFor({ state: 'detached' });
  await h.eventually(async () => (await h.textOf(control(page, 'Stunden', 6))) === String(changed), 'the loaded hour');
  assert.ok(await control(page, 'Stunden', 6).evaluate((e) => e.classList.contains('changed')), 'pending, green');
  assert.deepEqual(await h.controllerValues(times), timesBefore, 'nothing was sent');
  const trail = await h.apiGet(`/api/audit?machine=${machine}&limit=3`, page);
  const loaded = trail.entries.find((e) => e.kind === 'load_version');
  assert.ok(loaded, 'the trail records the load');
  assert.equal(loaded.changes[0].cell, 6);
  await h.shot(page, '44-history-loaded');

  // Key 11 takes it back: the plan stays as the demo has it.
  await h.discard(page);
  await h.eventually(async () => (await h.textOf(control(page, 'Stunden', 6))) === String(original), 'the plan again');
});
