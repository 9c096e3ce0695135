// The screen on touch panels of 800×600, 1024×768 and 1280×1024: the magnifier
// where the grid is smaller than a finger, presses on release, unsaved state
// that can be seen, no loss without a question, who is logged in, and the link
// to the station. Runs after station.test.mjs on the same station; leaves the
// demo plan and the operator at level 3.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import * as h from './harness.mjs';

const { control, footerKey } = h;
const sizes = { small: { width: 800, height: 600 }, middle: { width: 1024, height: 768 }, large: { width: 1280, height: 1024 } };

let browser;
const pages = [];

before(async () => {
  browser = await h.launch();
});

after(async () => {
  for (const p of pages) assert.deepEqual(p.errors, [], 'script errors of the page');
  await browser?.close();
});

async function screen(viewport, options) {
  const page = await h.openScreen(browser, viewport, options);
  pages.push(page);
  return page;
}

async function picture(locator) {
  return (await locator.locator('img').getAttribute('src')) ?? '';
}

const question = (page) => page.locator('#dialogs [data-role="question"]');

async function box(locator) {
  const b = await locator.boundingBox();
  assert.ok(b, 'the element is shown');
  return b;
}

test('800×600: a tap on Monday opens the magnifier; its elements press exactly what the grid would', async () => {
  const page = await screen(sizes.small, { hasTouch: true });
  await control(page, 'Stunden', 6).tap();
  const lens = h.magnifier(page);
  await lens.waitFor();
  assert.ok(!(await h.keypad(page).isVisible()), 'the tap on the small grid opened nothing else');
  assert.equal(await h.textOf(lens.locator('.magnifier-title')), 'Montag');
  const elements = lens.locator('[data-name]:not([data-name="DoppelPunkt"])');
  assert.equal(await elements.count(), 16);
  for (const e of await elements.all()) {
    const b = await box(e);
    assert.ok(b.width >= 48 && b.height >= 48, `${await e.getAttribute('data-name')} ${b.width}×${b.height}`);
  }
  const closeKey = await box(lens.locator('[data-role="magnifier-close"]'));
  assert.ok(closeKey.width >= 48 && closeKey.height >= 48);
  await h.shot(page, '10-magnifier-800');

  // The switch of Monday's shift 2 is Sollwert 6: switched off, marked, counted on keys 10 and 11.
  const gridSwitch = control(page, 'Sollwert', 6);
  await lens.locator('[data-name="Sollwert"][data-index="6"]').click();
  await h.eventually(async () => /ESC_small/.test(await picture(gridSwitch)), 'the switch off');
  assert.equal(await gridSwitch.getAttribute('data-changed'), 'true');
  assert.match(await lens.locator('[data-name="Sollwert"][data-index="6"]').getAttribute('class'), /changed/);
  assert.equal(await control(page, 'Sollwert', 5).getAttribute('data-changed'), 'false');
  assert.equal(await h.textOf(footerKey(page, 10).locator('.footer-text')), 'Übernehmen');
  assert.equal(await h.textOf(footerKey(page, 11).locator('.footer-text')), 'Verwerfen');
  assert.equal(await h.textOf(footerKey(page, 10).locator('[data-role="pending-count"]')), '1');

  // The hour is Stunden 6: the keypad of Monday's shift 2, the magnifier stays, the screen behind dimmed.
  await lens.locator('[data-name="Stunden"][data-index="6"]').click();
  const pad = h.keypad(page);
  await pad.waitFor();
  assert.match(await h.textOf(pad.locator('.pad-title')), /Montag · 2\. Schicht · Stunde/);
  assert.ok(await lens.isVisible(), 'the magnifier stays open while its day is edited');
  const [m, k] = [await box(lens), await box(pad)];
  assert.ok(m.x + m.width <= k.x || k.x + k.width <= m.x, 'the keypad stands beside the magnifier');
  assert.ok(await page.locator('[data-role="dim"]').isVisible());
  for (const key of await pad.locator('button').all()) {
    const b = await box(key);
    assert.ok(b.width >= 48 && b.height >= 48, `keypad key ${b.width}×${b.height}`);
  }
  await h.type(pad, '25', 'ok');
  assert.match(await h.textOf(pad.locator('.pad-reason')), /23/);
  await h.type(pad, '15');  // after a refusal the next digit starts anew
  assert.equal(await h.textOf(pad.locator('[data-role="entry"]')), '15');
  await h.shot(page, '10-magnifier-keypad-800');
  await h.type(pad, 'ok');
  await pad.waitFor({ state: 'hidden' });
  assert.equal(await h.textOf(control(page, 'Stunden', 6)), '15');
  assert.equal(await h.textOf(lens.locator('[data-name="Stunden"][data-index="6"]')), '15');
  await h.eventually(async () => (await h.textOf(footerKey(page, 11).locator('[data-role="pending-count"]'))) === '2',
    'two changes counted');

  // A tap beside it closes it and does nothing else.
  await page.mouse.click(400, 470);
  await lens.waitFor({ state: 'hidden' });
  assert.ok(!(await h.keypad(page).isVisible()));

  // Key 11 asks; a press right after it turned into the leave key is not taken as leaving.
  const navigations = (await h.apiGet('/api/health', page)).navigations;
  await footerKey(page, 11).click();
  await question(page).waitFor();
  assert.equal(await h.textOf(question(page).locator('.message-text')), '2 Änderungen verwerfen?');
  await h.shot(page, '11-discard-question-800');
  // The second tap lands the moment key 11 has become the leave key again.
  const secondTap = page.evaluate(() => new Promise((resolve) => {
    const key = document.querySelector('.footer-key[data-key="11"]');
    const img = key.querySelector('img');
    const watch = new MutationObserver(() => {
      if (!/F_Exit/.test(img.getAttribute('src') ?? '')) return;
      watch.disconnect();
      const r = key.getBoundingClientRect();
      const at = { bubbles: true, clientX: r.x + r.width / 2, clientY: r.y + r.height / 2, pointerId: 7, isPrimary: true, pointerType: 'touch' };
      key.dispatchEvent(new PointerEvent('pointerdown', at));
      key.dispatchEvent(new PointerEvent('pointerup', at));
      resolve();
    });
    watch.observe(img, { attributes: true });
  }));
  await question(page).locator('[data-answer="ok"]').click();
  await secondTap;
  await page.waitForTimeout(300);
  assert.equal((await h.apiGet('/api/health', page)).navigations, navigations, 'the second press did not leave');
  assert.equal(await h.textOf(control(page, 'Stunden', 6)), '14');
  assert.match(await picture(gridSwitch), /OK_small/);
  assert.equal(await gridSwitch.getAttribute('data-changed'), 'false');

  // A finger that slides off a key before it lifts does nothing; lifted on the key, it acts.
  const touch = await page.context().newCDPSession(page);
  const key3 = await box(footerKey(page, 3));
  const at = (dy) => [{ x: key3.x + key3.width / 2, y: key3.y + key3.height / 2 - dy, id: 1 }];
  const press = async (moves) => {
    await touch.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: at(0) });
    for (const dy of moves) await touch.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: at(dy) });
    await touch.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  };
  await press([20, 40, 80]);
  await page.waitForTimeout(300);
  assert.equal(await page.locator('#dialogs .dialog').count(), 0, 'the slid-off key did not open the login');
  await press([4]);
  const login = page.locator('#dialogs .dialog.login');
  await login.waitFor();
  await h.type(login, 'cancel');
  await login.waitFor({ state: 'detached' });

  // The fill bar is as thin as the grid: it asks first.
  await control(page, 'SchichtAuffuellen').tap();
  await question(page).waitFor();
  assert.equal(await h.textOf(question(page).locator('.message-text')),
    'Schichtbeginn und Schalter vom Sonntag auf alle Tage übertragen?');
  await question(page).locator('[data-answer="cancel"]').tap();
  await question(page).waitFor({ state: 'detached' });
  assert.ok(!(await footerKey(page, 10).isEnabled()), 'nothing was copied');

  // With the magnifier turned off, the grid acts directly again.
  await page.locator('[data-role="magnifier-setting"]').click();
  await control(page, 'Ziel', 6).click();
  await h.keypad(page).waitFor();
  await h.type(h.keypad(page), 'cancel');
  await h.keypad(page).waitFor({ state: 'hidden' });
  await page.locator('[data-role="magnifier-setting"]').click();
  await page.context().close();
});

test('1280×1024: the grid is magnified too; with the lens off taps act directly; sliding off cancels; a double key 11 asks once and stays', async () => {
  const page = await screen(sizes.large);
  const gridSwitch = control(page, 'Sollwert', 6);
  const b = await box(gridSwitch);
  assert.ok(b.width >= 32, 'the grid is drawn at its design size');
  // Its press areas are below 48 px here as well: a tap opens the magnifier, whose elements are large.
  const hit = await box(gridSwitch.locator('.hit'));
  assert.ok(hit.width < 48 || hit.height < 48, `the switch's press area ${hit.width}×${hit.height}`);
  await control(page, 'Stunden', 6).click();
  await h.magnifier(page).waitFor();
  assert.ok(!(await h.keypad(page).isVisible()), 'the tap on the grid opened nothing else');
  for (const e of await h.magnifier(page).locator('[data-name]:not([data-name="DoppelPunkt"])').all()) {
    const m = await box(e);
    assert.ok(m.width >= 48 && m.height >= 48, `magnified ${await e.getAttribute('data-name')} ${m.width}×${m.height}`);
  }
  await h.shot(page, '12-magnifier-1280');
  await h.closeMagnifier(page);
  await page.locator('[data-role="magnifier-setting"]').click();
  await control(page, 'Stunden', 6).click();
  await h.keypad(page).waitFor();
  assert.ok(!(await h.magnifier(page).isVisible()));
  await h.shot(page, '12-direct-1280');
  await h.type(h.keypad(page), 'cancel');
  await h.keypad(page).waitFor({ state: 'hidden' });

  // Touch down on the switch, slide away, lift: nothing happens; the pressed look goes with the finger.
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
  await page.mouse.down();
  assert.match(await gridSwitch.getAttribute('class'), /pressed/);
  await page.mouse.move(b.x + b.width / 2, b.y + 120, { steps: 4 });
  await page.mouse.up();
  const key3 = await box(footerKey(page, 3));
  await page.mouse.move(key3.x + key3.width / 2, key3.y + key3.height / 2);
  await page.mouse.down();
  await page.mouse.move(key3.x + key3.width / 2, key3.y - 80, { steps: 4 });
  await page.mouse.up();
  await page.waitForTimeout(300);
  assert.match(await picture(gridSwitch), /OK_small/, 'the slid-off press did not switch');
  assert.equal(await page.locator('#dialogs .dialog').count(), 0, 'the slid-off key did not open the login');

  await gridSwitch.click();
  await h.eventually(async () => (await gridSwitch.getAttribute('data-changed')) === 'true', 'the switch marked');
  await h.shot(page, '13-switch-marked-1280');
  await page.reload();  // the tab still knows what the switch was before
  await page.waitForSelector('body[data-ready="true"]');
  assert.equal(await gridSwitch.getAttribute('data-changed'), 'true');
  const navigations = (await h.apiGet('/api/health', page)).navigations;
  await footerKey(page, 11).dblclick();
  await question(page).waitFor();
  assert.equal(await page.locator('#dialogs .dialog').count(), 1);
  assert.equal(await h.textOf(question(page).locator('.message-text')), '1 Änderung verwerfen?');
  await h.shot(page, '11-discard-question-1280');
  await question(page).locator('[data-answer="cancel"]').click();  // keep them
  await question(page).waitFor({ state: 'detached' });
  assert.equal(await gridSwitch.getAttribute('data-changed'), 'true');
  assert.equal((await h.apiGet('/api/health', page)).navigations, navigations);
  await h.discard(page);
  await h.eventually(async () => /OK_small/.test(await picture(gridSwitch)), 'the switch back on');
  await page.locator('[data-role="magnifier-setting"]').click();  // the lens back on, as the browser keeps it
  await page.context().close();
});

test('who is logged in: the header, the login at 800×600, parameter mode, a German refusal, logout', async () => {
  for (const viewport of [sizes.small, sizes.large]) {
    const page = await screen(viewport);
    const tag = `${viewport.width}`;
    await footerKey(page, 3).click();
    const login = page.locator('#dialogs .dialog.login');
    await login.waitFor();
    assert.equal(await h.textOf(login.locator('[data-role="pin"]')), 'PIN eingeben', 'the prompt from the start');
    const b = await box(login);
    assert.ok(b.x >= 0 && b.y >= 0 && b.x + b.width <= viewport.width && b.y + b.height <= viewport.height,
      `the login dialog ${JSON.stringify(b)} inside ${viewport.width}×${viewport.height}`);
    for (const key of await login.locator('button').all()) {
      const k = await box(key);
      assert.ok(k.width >= 48 && k.height >= 48, `login key ${k.width}×${k.height}`);
    }
    await h.shot(page, `14-login-${tag}`);
    await h.type(login, '5555', 'ok');
    await login.waitFor({ state: 'detached' });
    const who = page.locator('[data-role="operator"]');
    await h.eventually(async () => /Schichtleiter\s*Stufe 5/.test(await h.textOf(who)), 'operator and level in the header');
    assert.ok(await page.locator('[data-role="logout"]').isVisible());

    await footerKey(page, 4).click();
    const banner = page.locator('[data-role="parameter-banner"]');
    await banner.waitFor();
    assert.equal(await h.textOf(banner), 'Parametermodus');
    await h.shot(page, `15-parameter-mode-${tag}`);
    await h.apiPost('/api/event', { control: 'Ziel', index: 6, event: 'MouseDown' }, page);
    const input = h.parameterInput(page);
    await input.waitFor();
    for (const key of await input.locator('button:visible').all()) {
      const k = await box(key);
      assert.ok(k.width >= 48 && k.height >= 48, `parameter input key ${k.width}×${k.height}`);
    }
    await h.type(input, 'cancel');
    await input.waitFor({ state: 'hidden' });
    await footerKey(page, 4).click();
    await banner.waitFor({ state: 'hidden' });

    // With a change pending a logout cannot act: the key says so with its lock before it is
    // pressed, and the press says why at once, in German, without asking anything first.
    await h.apiPost('/api/event', { control: 'Sollwert', index: 6, event: 'MouseDown' }, page);
    const logoutKey = page.locator('[data-role="logout"]');
    await h.eventually(async () => /blocked/.test(await logoutKey.getAttribute('class')), 'the logout marked');
    assert.ok(await logoutKey.locator('.lock-mark').isVisible());
    await logoutKey.click();
    const refusal = page.locator('.toast');
    await refusal.waitFor();
    assert.deepEqual(await refusal.allTextContents(),
      ['Es gibt nicht übernommene Änderungen: zuerst übernehmen oder verwerfen.']);
    assert.equal(await page.locator('#dialogs .dialog').count(), 0, 'no question before the refusal');
    await logoutKey.click();
    assert.equal(await page.locator('.toast').count(), 1, 'a second press says it once more, not twice');
    await h.shot(page, `16-refusal-${tag}`);
    await h.apiPost('/api/event', { control: 'Fußzeile', event: 'TasteClick', key: 11 }, page);
    await h.eventually(async () => !/blocked/.test(await logoutKey.getAttribute('class')), 'the logout free again');

    await logoutKey.click();
    await question(page).locator('[data-answer="ok"]').click();
    await h.eventually(async () => /Nicht angemeldet\s*Stufe 0/.test(await h.textOf(who)), 'logged out to the project\'s level');
    assert.ok(!(await page.locator('[data-role="logout"]').isVisible()));
    await page.context().close();
  }
});

test('legible at every size in both languages: nothing clipped, values ≥14 px, footer labels ≥12 px', async () => {
  for (const viewport of Object.values(sizes)) {
    const page = await screen(viewport);
    // Keys 10 and 11 armed, so that their labels are measured too.
    await h.apiPost('/api/event', { control: 'Sollwert', index: 6, event: 'MouseDown' }, page);
    for (const language of ['de', 'en']) {
      await page.locator(`[data-language="${language}"]`).click();
      await h.eventually(async () => (await page.locator(`[data-language="${language}"]`).getAttribute('aria-pressed')) === 'true',
        language);
      const report = await page.evaluate(() => {
        const scale = document.getElementById('stage').getBoundingClientRect().width / document.getElementById('stage').offsetWidth;
        const size = (e) => parseFloat(getComputedStyle(e).fontSize) * scale;
        const clipped = [...document.querySelectorAll('.footer-text, .header-operator span, .header-link span, .header-key, .header-mode, .language, .label .text')]
          .filter((e) => e.offsetParent && e.textContent.trim())
          .filter((e) => {
            const box = e.getBoundingClientRect(), room = (e.closest('.footer-key, .label') ?? e).getBoundingClientRect();
            return e.scrollWidth > e.clientWidth + 1 || box.left < room.left - 1 || box.right > room.right + 1;
          })
          .map((e) => e.textContent.trim());
        const values = [...document.querySelectorAll('.label.value .text')].map(size);
        const footer = [...document.querySelectorAll('.footer-text')].filter((e) => e.textContent.trim()).map(size);
        const empty = [...document.querySelectorAll('.footer-key.empty')].length;
        return { clipped, least: Math.min(...values), footer: Math.min(...footer), empty };
      });
      const where = `${viewport.width} ${language}`;
      assert.deepEqual(report.clipped, [], `clipped at ${where}`);
      assert.ok(report.least >= 14 - 0.05, `value texts ${report.least} px at ${where}`);
      assert.ok(report.footer >= 12 - 0.05, `footer labels ${report.footer} px at ${where}`);
      assert.ok(report.empty >= 1, 'empty footer keys are slots');
      for (const key of await page.locator('.footer-key:not(.empty)').all()) {
        const k = await box(key);
        assert.ok(k.width >= 48 && k.height >= 48, `footer key ${k.width}×${k.height} at ${where}`);
      }
      if (language === 'en' && viewport !== sizes.middle) await h.shot(page, `17-english-${viewport.width}`);
    }
    await page.locator('[data-language="de"]').click();
    await h.apiPost('/api/event', { control: 'Fußzeile', event: 'TasteClick', key: 11 }, page);
    await page.context().close();
  }
});

test('a stalled station is shown within 6 s; the page is back within 3 s after it resumes', { skip: !h.stationPid && 'no station pid' }, async (t) => {
  const small = await screen(sizes.small), large = await screen(sizes.large);
  await small.waitForTimeout(2500);  // a ping or two answered
  process.kill(h.stationPid, 'SIGSTOP');
  let stoppedAt = Date.now();
  try {
    for (const page of [small, large]) {
      await page.locator('#connection').waitFor({ timeout: 6000 - (Date.now() - stoppedAt) });
    }
    assert.ok(Date.now() - stoppedAt <= 6000);
    t.diagnostic(`stall shown after ${Date.now() - stoppedAt} ms`);
    await h.shot(small, '18-stalled-800');
    await h.shot(large, '18-stalled-1280');
    await small.waitForTimeout(2500);  // through at least one more attempt while stopped
  } finally {
    process.kill(h.stationPid, 'SIGCONT');
  }
  stoppedAt = Date.now();
  for (const page of [small, large]) await page.locator('#connection').waitFor({ state: 'hidden', timeout: 3000 });
  assert.ok(Date.now() - stoppedAt <= 3000, `back after ${Date.now() - stoppedAt} ms`);
  t.diagnostic(`back after ${Date.now() - stoppedAt} ms`);
  await h.press(large, 'Stunden', 6);  // live again
  await h.keypad(large).waitFor();
  await h.type(h.keypad(large), 'cancel');
  await h.keypad(large).waitFor({ state: 'hidden' });
  await small.context().close();
  await large.context().close();
});

test('after reconnecting to a restarted station the page says the pending edits were lost', async () => {
  for (const viewport of [sizes.small, sizes.large]) {
    const context = await browser.newContext({ viewport });
    const sockets = [];
    let restarted = Infinity;  // from this connection on the page meets "another" station
    await context.routeWebSocket(/\/ws$/, (ws) => {
      const server = ws.connectToServer();
      const nth = sockets.push(ws);
      // Its start id differs.
      server.onMessage((m) => {
        const message = nth >= restarted && typeof m === 'string' ? JSON.parse(m) : null;
        if (message?.type === 'snapshot') message.screen.started = `${message.screen.started}-again`;
        ws.send(message ? JSON.stringify(message) : m);
      });
    });
    const page = await context.newPage();
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(e.message));
    pages.push(page);
    await page.goto(h.stationUrl);
    await page.waitForSelector('body[data-ready="true"]');
    await h.login(page, h.operatorPin);
    // The login renews the panel's token: the page follows it on a socket of its own.
    await h.eventually(async () => sockets.length === 2, 'the display of the renewed token');
    restarted = 3;
    await h.apiPost('/api/event', { control: 'Sollwert', index: 6, event: 'MouseDown' }, page);
    await h.eventually(async () => (await control(page, 'Sollwert', 6).getAttribute('data-changed')) === 'true', 'a change');
    await sockets[1].close();
    const note = question(page);
    await note.waitFor();
    assert.match(await h.textOf(note.locator('.message-text')), /neu gestartet.*verloren/);
    await h.shot(page, `19-edits-lost-${viewport.width}`);
    await note.locator('[data-answer="ok"]').click();
    await h.apiPost('/api/event', { control: 'Fußzeile', event: 'TasteClick', key: 11 }, page);
    await context.close();
  }
});
