// A plan changed in the controller while a display keeps its first take-over:
// the notice beside the screen names the cells and reloads on request; key 10
// asks before it writes over such a change, and cancel writes nothing. At the
// smallest and the largest screen. Leaves the demo plan as it found it.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as h from './harness.mjs';

const { control, footerKey } = h;
const tuesdayShift3 = 'M01_pp!d21';  // Tuesday shift 3 start, cell 11
const near = (a, b) => Math.abs(a - b) < 1e-9;

let browser;
h.screenOfFile((screen) => ({ browser } = screen));

const notice = (page) => page.locator('#notices .notice[data-notice="planChanged"]');
const question = (page) => page.locator('#dialogs .dialog.question[data-question="writeConflict"]');

// An hour through the station's API as the page's panel (the grid is magnified at 800 x 600).
async function enterHour(page, cell, value) {
  await h.apiPost('/api/event', { control: 'Stunden', index: cell, event: 'MouseDown' }, page);
  await h.apiPost('/api/event', { control: 'Eingabemaske', event: 'EingabeAenderung', value }, page);
  await h.apiPost('/api/event', { control: 'Eingabemaske', event: 'Eingabefertig' }, page);
  await h.eventually(async () => (await h.textOf(control(page, 'Stunden', cell))) === String(value).padStart(2, '0'),
    `hour ${value} in cell ${cell}`);
}

async function lines(locator) {
  return (await locator.locator('.dialog-lines li').allTextContents()).map((s) => s.trim());
}

for (const viewport of [{ width: 800, height: 600 }, { width: 1280, height: 1024 }]) {
  const size = `${viewport.width}`;
  test(`${size}: a change in the controller is noticed; key 10 asks before writing over it`, async () => {
    const page = await h.openScreen(browser, viewport);
    const [before] = await h.controllerValues(tuesdayShift3);
    const [monday] = await h.controllerValues('M01_pp!b20');
    const here = h.dayFraction(22);  // the demo's Tuesday shift 3
    assert.ok(near(before, here), 'the demo plan is in the controller');

    // Elsewhere: Tuesday shift 3 now starts at 21:30.
    await h.setController(tuesdayShift3, [h.dayFraction(21, 30)]);
    await notice(page).waitFor();
    assert.equal(await h.textOf(notice(page).locator('.notice-text')), 'Plan in der Steuerung geändert');
    assert.deepEqual(await lines(notice(page)), ['Dienstag 3. Schicht Beginn: Steuerung 21:30, hier 22:00']);
    assert.equal(await h.textOf(control(page, 'Stunden', 11)), '22', 'the screen keeps its take-over');
    assert.equal(await h.textOf(notice(page).locator('[data-answer="reload"]')), 'Neu laden');
    await h.shot(page, `09-plan-changed-${size}`);

    // An edit of another cell: no reload any more; key 10 asks first.
    await enterHour(page, 5, 7);
    await h.eventually(async () => (await notice(page).locator('[data-answer="reload"]').count()) === 0,
      'no reload with pending edits');
    await footerKey(page, 10).click();
    await question(page).waitFor();
    assert.deepEqual(await lines(question(page)), ['Dienstag 3. Schicht Beginn: Steuerung 21:30, hier 22:00']);
    assert.equal(await h.textOf(question(page).locator('[data-answer="write"]')), 'Trotzdem schreiben');
    assert.equal(await h.textOf(question(page).locator('[data-answer="cancel"]')), 'Abbrechen');
    await h.shot(page, `09-write-question-${size}`);
    // The same question through the station's API.
    const screen = await h.apiGet('/api/screen', page);
    const asked = screen.dialogs.find((d) => d.kind === 'question');
    assert.equal(asked.name, 'writeConflict');
    assert.deepEqual(asked.answers.map((a) => a.answer), ['write', 'cancel']);

    await question(page).locator('[data-answer="cancel"]').click();
    await question(page).waitFor({ state: 'detached' });
    assert.ok(near((await h.controllerValues(tuesdayShift3))[0], h.dayFraction(21, 30)), 'cancel sends nothing');
    assert.ok(near((await h.controllerValues('M01_pp!b20'))[0], monday), 'not even the edit');
    assert.equal(await h.textOf(control(page, 'Stunden', 5)), '07', 'the edit stays pending');

    if (viewport.width === 800) {
      // Written over, as the operator confirmed: the panel's 22:00 is back in the controller.
      await footerKey(page, 10).click();
      await question(page).waitFor();
      await question(page).locator('[data-answer="write"]').click();
      await h.eventually(async () => near((await h.controllerValues(tuesdayShift3))[0], here), 'written over');
      await notice(page).waitFor({ state: 'detached' });
      // The demo's Monday shift 1 back as it was.
      await enterHour(page, 5, Math.round(monday * 24));
      await footerKey(page, 10).click();
      await h.eventually(async () => near((await h.controllerValues('M01_pp!b20'))[0], monday), 'the demo plan again');
    } else {
      // Discarded; then the notice reloads the controller's plan, which is put back afterwards.
      await h.discard(page);
      await notice(page).locator('[data-answer="reload"]').click();
      await notice(page).waitFor({ state: 'detached' });
      await h.eventually(async () => (await h.textOf(control(page, 'Stunden', 11))) === '21', 'the reloaded plan');
      assert.equal(await h.textOf(control(page, 'Minuten', 11)), '30');
      await h.setController(tuesdayShift3, [here]);
    }
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
}
