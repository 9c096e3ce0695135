// Panels from outside, in the browser: the token a login renews (the page follows
// it without a word), a cookie planted by another page, the take-over of another
// panel's authority with its edits kept as a draft, and the countdown before an
// idle logout, at 800×600 and 1280×1024.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as h from './harness.mjs';

const { control } = h;
const sizes = [{ width: 800, height: 600 }, { width: 1280, height: 1024 }];
const tagOf = (viewport) => `${viewport.width}`;

let browser;
h.screenOfFile((screen) => ({ browser } = screen));

// Whether the page showed its connection overlay since this was called.
async function watchOverlay(page) {
  await page.evaluate(() => {
    window.overlayShown = false;
    const overlay = document.getElementById('connection');
    new MutationObserver(() => {
      if (!overlay.hidden) window.overlayShown = true;
    }).observe(overlay, { attributes: true });
  });
}

// A press on a grid element as the operator makes it: through the magnifier where one opens.
const pressCell = h.press;
const closeMagnifier = h.closeMagnifier;

// An hour one more than the grid shows, entered on the keypad and left pending.
async function editHour(page, index) {
  const hour = (Number(await h.textOf(control(page, 'Stunden', index))) + 1) % 24;
  await pressCell(page, 'Stunden', index);
  const pad = h.keypad(page);
  await pad.waitFor();
  await h.type(pad, String(hour), 'ok');
  await pad.waitFor({ state: 'hidden' });
  await closeMagnifier(page);
  await h.eventually(async () => (await h.style(control(page, 'Stunden', index), 'color')) === h.rgb.green, 'the edit green');
  return String(hour).padStart(2, '0');
}

function noticeOf(page, name) {
  return page.locator(`#notices [data-notice="${name}"]`);
}

function questionOf(page, name) {
  return page.locator(`#dialogs [data-question="${name}"]`);
}

for (const viewport of sizes) {
  const tag = tagOf(viewport);

  test(`${tag}: a login renews the panel's token; the page follows it unnoticed and the old one is refused`, async () => {
    const page = await h.openScreen(browser, viewport, { pin: null });
    const before = await h.panelOf(page);
    const number = await page.evaluate(() => document.body.dataset.panel);
    await watchOverlay(page);
    await h.login(page, '5555');
    await h.eventually(async () => (await h.panelOf(page)) !== before, 'the renewed cookie');
    await h.eventually(async () => /5$/.test(await h.textOf(page.locator('.header-operator'))), 'level 5');
    assert.equal(await page.evaluate(() => document.body.dataset.panel), number, 'the same panel');
    assert.equal(await page.evaluate(() => window.overlayShown), false, 'no connection notice on the screen');
    await pressCell(page, 'Stunden', 6);
    await h.keypad(page).waitFor();
    await h.shot(page, `40-login-renewed-${tag}`);
    await h.type(h.keypad(page), 'cancel');
    await h.keypad(page).waitFor({ state: 'hidden' });
    await closeMagnifier(page);
    const old = await fetch(new URL('/api/screen', h.stationUrl), { headers: { 'X-Corvel-Panel': before } });
    assert.equal(old.status, 401, 'the token before the login');
    await h.apiPost('/api/event', { control: 'Logout' }, page);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test(`${tag}: a shift leader takes over after a question; the holder gets its edits back as a draft`, async () => {
    const holder = await h.openScreen(browser, viewport);
    const taker = await h.openScreen(browser, viewport, { pin: null });
    const hour = await editHour(holder, 6);
    await h.login(taker, '5555');
    await pressCell(taker, 'Stunden', 7);
    const question = questionOf(taker, 'takeOver');
    await question.waitFor();
    assert.match(await h.textOf(question.locator('.message-text')), /^Bediener bedient Maschine 1\. Übernehmen\?/);
    assert.equal(await taker.locator('.toast').count(), 0, 'the question says it all');
    await h.shot(taker, `41-take-over-question-${tag}`);
    await question.locator('[data-answer="takeOver"]').click();
    await h.keypad(taker).waitFor();  // the press that was refused, done now

    const draft = noticeOf(holder, 'draft');
    await draft.waitFor();
    assert.match(await h.textOf(draft.locator('.notice-text')),
      /^Schichtleiter hat die Bedienung übernommen\. Die nicht geschriebenen Änderungen sind als Entwurf gespeichert:/);
    assert.match(await h.textOf(draft.locator('li').first()), new RegExp(`Beginn: ${hour}:00$`));
    assert.notEqual(await h.style(control(holder, 'Stunden', 6), 'color'), h.rgb.green, 'the holder shows the controller\'s plan');
    await h.shot(holder, `42-draft-notice-${tag}`);
    // The taker's offer waits behind its open keypad, and shows once the input is closed.
    const offered = noticeOf(taker, 'draft');
    await offered.waitFor({ state: 'attached' });
    assert.ok(!(await offered.isVisible()), 'the offer is kept behind the open keypad');
    await h.type(h.keypad(taker), 'cancel');
    await h.keypad(taker).waitFor({ state: 'hidden' });
    await closeMagnifier(taker);
    await offered.waitFor();
    assert.match(await h.textOf(offered.locator('.notice-text')), /^Entwurf von Bediener, nicht geschrieben:/);
    await h.shot(taker, `42-draft-offered-${tag}`);
    await offered.locator('[data-answer="dismiss"]').click();
    await offered.waitFor({ state: 'detached' });
    await draft.locator('[data-answer="loadDraft"]').click();
    await draft.waitFor({ state: 'detached' });
    await h.eventually(async () => (await h.textOf(control(holder, 'Stunden', 6))) === hour, 'the draft loaded');
    assert.equal(await h.style(control(holder, 'Stunden', 6), 'color'), h.rgb.green);
    await h.shot(holder, `43-draft-loaded-${tag}`);
    await h.discard(holder);
    await h.apiPost('/api/event', { control: 'Logout' }, taker);
    assert.deepEqual([...holder.errors, ...taker.errors], []);
    await holder.context().close();
    await taker.context().close();
  });
}

test('a panel cookie planted by another page names no panel: the page gets one of its own', async () => {
  const program = await (await fetch(new URL('/api/panel', h.stationUrl), { method: 'POST' })).json();
  const context = await browser.newContext({ viewport: sizes[1] });
  await context.addCookies([{ name: 'corvel_panel', value: program.panel, url: h.stationUrl }]);
  const page = await context.newPage();
  await page.goto(h.stationUrl);
  await page.waitForSelector('body[data-ready="true"]');
  assert.notEqual(await h.panelOf(page), program.panel);
  assert.notEqual(await page.evaluate(() => Number(document.body.dataset.panel)), program.number);
  const still = await fetch(new URL('/api/health', h.stationUrl), { headers: { 'X-Corvel-Panel': program.panel } });
  assert.equal((await still.json()).panel, program.number, 'the program keeps its panel by the header');
  await context.close();
});

// A station of its own whose logins end after 16 s without a press: the countdown
// shows for the last 8 s. The small display has an edit pending, the large one none.
test('an idle login counts down with "Weiter", then logs out keeping the edits as a draft', async () => {
  const station = await h.ownStation({ settings: { loginIdleSeconds: 16 } });
  try {
    const pages = [];
    for (const viewport of sizes) {
      const page = await h.openScreen(browser, viewport, { pin: null }, station.url);
      await h.login(page, '5555');
      pages.push({ page, tag: tagOf(viewport) });
    }
    pages[0].hour = await editHour(pages[0].page, 6);
    const wait = { timeout: 30000 };
    for (const { page, tag, hour } of pages) {
      const countdown = questionOf(page, 'idleLogout');
      await countdown.waitFor(wait);
      const first = await h.textOf(countdown.locator('.message-text'));
      assert.match(first, /^Ohne Eingabe Abmeldung in \d+ s\.$/);
      const lines = await h.textOf(countdown.locator('.dialog-lines'));
      if (hour) assert.match(lines, /als Entwurf gespeichert/);
      else assert.equal(lines, '');
      await h.eventually(async () => (await h.textOf(countdown.locator('.message-text'))) !== first, 'the countdown moving');
      await h.shot(page, `44-idle-countdown-${tag}`);
    }
    // "Weiter" at the large one keeps its login a while longer; the small one runs out.
    await questionOf(pages[1].page, 'idleLogout').locator('[data-answer="continue"]').click();
    await questionOf(pages[1].page, 'idleLogout').waitFor({ state: 'detached' });
    assert.match(await h.textOf(pages[1].page.locator('.header-operator')), /Schichtleiter/);

    const { page, tag, hour } = pages[0];
    const draft = noticeOf(page, 'draft');
    await draft.waitFor(wait);
    assert.match(await h.textOf(draft.locator('.notice-text')),
      /^Nach 16 s ohne Eingabe abgemeldet\. Die nicht geschriebenen Änderungen sind als Entwurf gespeichert:/);
    assert.doesNotMatch(await h.textOf(page.locator('.header-operator')), /Schichtleiter/);
    await h.shot(page, `45-idle-logged-out-${tag}`);
    // The demo's own level edits nothing: the draft goes in once the operator is back.
    await h.login(page, '5555');
    await draft.locator('[data-answer="loadDraft"]').click();
    await h.eventually(async () => (await h.textOf(control(page, 'Stunden', 6))) === hour, 'the draft loaded');

    // Without edits the large one is only told.
    const told = h.dialog(pages[1].page);
    await h.eventually(async () => /^Nach 16 s ohne Eingabe abgemeldet\.$/.test(
      (await told.count()) ? await h.textOf(told.locator('.message-text')) : ''), 'the logout said', 30000);
    await h.shot(pages[1].page, `45-idle-logged-out-${pages[1].tag}`);
    for (const p of pages) {
      assert.deepEqual(p.page.errors, []);
      await p.page.context().close();
    }
  } finally {
    await station.stop();
  }
});
