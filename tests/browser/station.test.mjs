// The station's screen in a real browser, driven as an operator would drive it.
// The tests share one station and run in order; each leaves the plan as the
// demo project has it (06:00 / 14:00 / 22:00, shift 4 off) and the operator at level 3.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as h from './harness.mjs';

const { control, footerKey, rgb } = h;
const times = 'M01_pp!b19-e25';
const near = (a, b) => Math.abs(a - b) < 1e-9;

let browser;
let page;
h.screenOfFile((screen) => ({ browser, page } = screen));

async function backColor(name, index) {
  return h.style(control(page, name, index), 'backgroundColor');
}

async function textColour(name, index) {
  return h.style(control(page, name, index), 'color');
}

async function picture(locator) {
  return (await locator.locator('img').getAttribute('src')) ?? '';
}

// Enters a value on the keypad of a grid element and accepts it with key 10.
async function editAndWrite(name, index, value) {
  await h.press(page, name, index);
  const pad = h.keypad(page);
  await pad.waitFor();
  await h.type(pad, String(value), 'ok');
  await pad.waitFor({ state: 'hidden' });
  await h.closeMagnifier(page);
  await footerKey(page, 10).click();
}

test('the demo plan appears: times, switches, targets, headings, footer', async () => {
  // Sunday runs only the night shift; Monday to Friday three shifts; shift 4 is off.
  const cells = [
    // cell, hour, minute, switch picture, target
    [1, '06', '00', 'ESC_small_1280', '0'],
    [3, '22', '00', 'OK_small_1280', '800'],
    [5, '06', '00', 'OK_small_1280', '1200'],
    [6, '14', '00', 'OK_small_1280', '1200'],
    [8, '06', '00', 'ESC_small_1280', '0'],
    [27, '22', '00', 'ESC_small_1280', '0'],
  ];
  for (const [cell, hour, minute, switchPicture, target] of cells) {
    assert.equal(await h.textOf(control(page, 'Stunden', cell)), hour, `hour of cell ${cell}`);
    assert.equal(await h.textOf(control(page, 'Minuten', cell)), minute, `minute of cell ${cell}`);
    assert.match(await picture(control(page, 'Sollwert', cell)), new RegExp(switchPicture), `switch of cell ${cell}`);
    assert.equal(await h.textOf(control(page, 'Ziel', cell)), target, `target of cell ${cell}`);
  }
  assert.equal(await h.textOf(control(page, 'SoSa', 2)), 'Montag');
  assert.equal(await h.textOf(control(page, 'Schicht', 6)), '2. Schicht');
  assert.equal(await textColour('Stunden', 6), rgb.black);

  // Twips become pixels of the 1280 screen: Stunden(1) is designed at 4035 twips, 15 per pixel.
  const first = await control(page, 'Stunden', 1).evaluate((el) => [el.offsetLeft, el.offsetTop, el.offsetWidth]);
  assert.deepEqual(first, [4035 / 15, 3705 / 15, 600 / 15]);

  // The running shift is marked in both tables.
  assert.ok(await control(page, 'Shape', 1).isVisible());
  assert.ok(await control(page, 'Shape', 2).isVisible());
  assert.equal(await h.style(control(page, 'Shape', 1), 'backgroundColor'), rgb.lightGreen);

  assert.match(await picture(footerKey(page, 3)), /F_Passwort_3_1280\.gif$/);
  assert.ok(await footerKey(page, 3).isEnabled());
  assert.match(await picture(footerKey(page, 11)), /F_Exit_1280\.gif$/);
  assert.ok(await footerKey(page, 11).isEnabled());
  assert.ok(await footerKey(page, 10).isDisabled());
  assert.equal(await page.locator('[data-language="de"]').getAttribute('aria-pressed'), 'true');
  await h.shot(page, '01-plan');

  // A smaller window shows the whole screen, scaled and centred.
  await page.setViewportSize({ width: 960, height: 900 });
  // The page hears of the new size with the next frame.
  const box = await h.eventually(async () => {
    const b = await page.locator('#stage').boundingBox();
    return b.width === 960 && b;
  }, 'the stage fitted', 2000).catch(() => page.locator('#stage').boundingBox());
  assert.deepEqual([box.x, box.y, box.width, box.height], [0, (900 - 768) / 2, 960, 768]);
  await page.setViewportSize({ width: 960, height: 768 });
  await h.shot(page, '01-plan-960');
  await page.setViewportSize({ width: 1280, height: 1024 });
});

test('Monday shift 2: the keypad refuses 25, key 10 writes 15 and then 14, green turns black', async () => {
  const hour = control(page, 'Stunden', 6);
  await h.press(page, 'Stunden', 6);
  const pad = h.keypad(page);
  await pad.waitFor();
  assert.match(await h.textOf(pad.locator('.pad-title')), /Montag · 2\. Schicht/);
  assert.match(await h.textOf(pad.locator('.pad-info')), /Aktuell: 14\s+Grenzen: 0 … 23/);
  assert.equal(await backColor('Stunden', 6), rgb.brightGreen);

  await h.type(pad, '25', 'ok');
  assert.match(await h.textOf(pad.locator('.pad-reason')), /23/);
  assert.ok(await pad.isVisible(), 'a refused value keeps the keypad open');
  await h.shot(page, '02-keypad-refused');

  await h.type(pad, 'clear', '15', 'ok');
  await pad.waitFor({ state: 'hidden' });
  await h.closeMagnifier(page);
  assert.equal(await h.textOf(hour), '15');
  assert.equal(await textColour('Stunden', 6), rgb.green);
  assert.equal(await backColor('Stunden', 6), rgb.silver);
  assert.match(await picture(footerKey(page, 10)), /OK\.svg$/);
  await h.shot(page, '02-changed');

  await footerKey(page, 10).click();
  await h.eventually(async () => near((await h.controllerValues(times))[5], h.dayFraction(15)), '15:00 in the controller');
  await h.eventually(async () => (await textColour('Stunden', 6)) === rgb.black, 'the written value in black');

  await editAndWrite('Stunden', 6, 14);
  await h.eventually(async () => near((await h.controllerValues(times))[5], h.dayFraction(14)), '14:00 in the controller');
  await h.eventually(async () => (await textColour('Stunden', 6)) === rgb.black, 'the written value in black');
  assert.deepEqual(await h.controllerValues('M01_pp!b1'), [8], 'the last block written is the targets');
  assert.equal(await h.textOf(hour), '14');
  await h.shot(page, '02-written');
});

// Each keypad takes digits up to its limit and no more; a digit deleted makes room for one.
test('the keypads take no digit beyond their limit', async () => {
  const keypads = [
    {
      name: 'input mask', limit: 9,
      open: async () => { await h.press(page, 'Stunden', 6); return h.keypad(page); },
      digits: async (pad) => (await h.textOf(pad.locator('[data-role="entry"]'))).length,
    },
    {
      name: 'login', limit: 64,
      open: async () => { await footerKey(page, 3).click(); return page.locator('#dialogs .dialog.login'); },
      digits: async (pad) => [...(await h.textOf(pad.locator('[data-role="pin"]')))].length,
    },
  ];
  for (const k of keypads) {
    const pad = await k.open();
    await pad.waitFor();
    try {
      const digits = '1234567890'.repeat(7).slice(0, k.limit + 1);
      await h.type(pad, digits);
      assert.equal(await k.digits(pad), k.limit, `${k.name}: ${k.limit} digits of ${k.limit + 1} typed`);
      await h.type(pad, 'back', '12');
      assert.equal(await k.digits(pad), k.limit, `${k.name}: one digit again after one deleted`);
    } finally {
      // Closed whatever happened: the tests after this one share the page.
      await h.type(pad, 'cancel');
      await pad.waitFor({ state: 'hidden' });
      await h.closeMagnifier(page);
    }
  }
  assert.equal(await h.textOf(control(page, 'Stunden', 6)), '14', 'nothing taken');
});

test('the fill button copies Sunday to the week in green; key 11 throws the copy away', async () => {
  // The fill bar is thinner than a finger: it asks first.
  await control(page, 'SchichtAuffuellen').click();
  const question = page.locator('#dialogs [data-role="question"]');
  await question.waitFor();
  await question.locator('[data-answer="ok"]').click();
  await h.eventually(async () => (await textColour('Stunden', 28)) === rgb.green, 'the copied week');
  for (const cell of [6, 10, 26]) {  // Sunday's shift 2 starts at 14:00 and is off
    assert.equal(await h.textOf(control(page, 'Stunden', cell)), '14');
    assert.match(await picture(control(page, 'Sollwert', cell)), /ESC_small_1280/);
  }
  assert.equal(await textColour('Stunden', 2), rgb.black, 'Sunday itself is not changed');
  await h.shot(page, '03-filled');
  await h.discard(page);
  await h.eventually(async () => /OK_small_1280/.test(await picture(control(page, 'Sollwert', 6))), 'the plan again');
  assert.equal(await textColour('Stunden', 28), rgb.black);
  assert.deepEqual(await h.controllerValues('M01_pp!c20'), [h.dayFraction(14)]);
});

test('an inconsistent plan from the controller shows the red cells and the first message', async () => {
  await h.setController('M01_pp!d20', [h.dayFraction(10)]);  // Monday shift 3 at 10:00
  await h.login(page, '1111');  // the re-created component takes the controller's plan
  await h.eventually(async () => (await h.textOf(control(page, 'Stunden', 7))) === '10', 'the new plan');
  for (const cell of [6, 7, 8]) {
    assert.equal(await backColor('Stunden', cell), rgb.darkRed, `hour of cell ${cell}`);
    assert.equal(await backColor('Minuten', cell), rgb.darkRed, `minute of cell ${cell}`);
  }
  assert.equal(await backColor('Stunden', 5), rgb.silver);
  // The component's message as it made it (the station's words stand above it).
  const message = control(page, 'FehlerText').locator('.text');
  assert.ok(await message.isVisible());
  assert.equal(await h.textOf(message), 'Schicht Montag 3. Schicht < Schicht Montag 2. Schicht');
  await h.shot(page, '03-inconsistent');
});

test('a language switch changes the message and the texts', async () => {
  await page.locator('[data-language="en"]').click();
  const message = control(page, 'FehlerText').locator('.text');
  await h.eventually(async () => (await h.textOf(message)) === 'Shift Monday Shift 3 < Shift Monday Shift 2',
    'the English message');
  assert.equal(await h.textOf(control(page, 'SoSa', 2)), 'Monday');
  assert.equal(await h.textOf(footerKey(page, 3)), 'Log in');
  assert.equal(await page.locator('[data-language="en"]').getAttribute('aria-pressed'), 'true');
  await h.shot(page, '04-english');

  await page.locator('[data-language="de"]').click();
  await h.eventually(async () => (await h.textOf(message)) === 'Schicht Montag 3. Schicht < Schicht Montag 2. Schicht',
    'the German message');
  await h.setController('M01_pp!d20', [h.dayFraction(22)]);
  await h.login(page, '1111');
  await h.eventually(async () => !(await message.isVisible()), 'the message gone with the error');
  assert.equal(await backColor('Stunden', 7), rgb.silver);
});

test('level 5: parameter mode changes a target limit that the next input respects', async () => {
  await footerKey(page, 3).click();
  const box = h.dialog(page);
  await h.type(box, '9999', 'ok');
  await h.eventually(async () => (await h.textOf(box.locator('.login-error'))) !== '', 'the refusal of a wrong PIN');
  await h.shot(page, '05-login-refused');
  await h.type(box, '5555', 'ok');
  await box.waitFor({ state: 'detached' });
  await h.eventually(async () => /F_Passwort_5_1280/.test(await picture(footerKey(page, 3))), 'level 5');
  assert.match(await picture(footerKey(page, 4)), /F_engine_1280\.gif$/);

  await footerKey(page, 4).click();
  await h.eventually(async () => (await h.style(footerKey(page, 4), 'backgroundColor')) === rgb.brightGreen,
    'key 4 marks parameter mode');
  await h.press(page, 'Ziel', 6);
  const input = h.parameterInput(page);
  await input.waitFor();
  const field = (f) => h.textOf(input.locator(`[data-field="${f}"] .param-value`));
  assert.deepEqual([await field('level'), await field('lower'), await field('upper')], ['2', '0', '5000']);
  await input.locator('[data-field="upper"]').click();
  await h.type(input, '3000');
  await h.shot(page, '05-parameters');
  await h.type(input, 'ok');
  await input.waitFor({ state: 'hidden' });
  await footerKey(page, 4).click();
  await h.eventually(async () => (await h.style(footerKey(page, 4), 'backgroundColor')) === rgb.silver,
    'back in plan mode');

  // The next input takes the new limit, also after the presets were read anew.
  await h.login(page, '5555');
  await h.press(page, 'Ziel', 6);
  const pad = h.keypad(page);
  await pad.waitFor();
  assert.match(await h.textOf(pad.locator('.pad-info')), /0 … 3000/);
  await h.type(pad, '4000', 'ok');
  assert.match(await h.textOf(pad.locator('.pad-reason')), /3000/);
  await h.shot(page, '05-limit-respected');
  await h.type(pad, 'clear', '2500', 'ok');
  await pad.waitFor({ state: 'hidden' });
  assert.equal(await h.textOf(control(page, 'Ziel', 6)), '2500');

  await h.discard(page);  // the controller's value is shown again
  await h.eventually(async () => (await h.textOf(control(page, 'Ziel', 6))) === '1200', 'the discarded edit');
  assert.equal(await textColour('Ziel', 6), rgb.black);
  await h.login(page, '1111');
});

test('key 9 goes through the three machines; key 11 leaves for the start page and back', async () => {
  const title = page.locator('.header-title');
  for (const [machine, name, target] of [[2, 'Presse2', '900'], [3, 'Presse3', '450'], [1, 'Presse1', '1200']]) {
    await footerKey(page, 9).click();
    await h.eventually(async () => (await h.textOf(title)) === `${name} · Maschine ${machine}`, `machine ${machine}`);
    assert.match(await picture(footerKey(page, 9)), new RegExp(`Machinesymbol_${name}_1280\\.gif$`));
    assert.equal(await h.textOf(control(page, 'Ziel', 6)), target, `Monday shift 2 of machine ${machine}`);
    if (machine === 2) await h.shot(page, '06-machine-2');
  }

  await footerKey(page, 11).click();
  await page.waitForURL(/\/start\.html$/);
  await page.locator('.start-link').click();
  await page.waitForSelector('body[data-ready="true"]');
  assert.equal(await h.textOf(title), 'Presse1 · Maschine 1');
});

test('a dropped connection locks the screen until it is back by itself', async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 1024 } });
  const sockets = [];
  await context.routeWebSocket(/\/ws$/, (ws) => {
    ws.connectToServer();
    sockets.push(ws);
  });
  const other = await context.newPage();
  await other.goto(h.stationUrl);
  await other.waitForSelector('body[data-ready="true"]');
  await h.login(other, h.operatorPin);
  // The login renews the panel's token: the page follows it on a socket of its own.
  await h.eventually(async () => sockets.length === 2, 'the display of the renewed token');
  await sockets[1].close();
  const banner = other.locator('#connection');
  await banner.waitFor();
  await h.shot(other, '08-connection-lost');
  await banner.waitFor({ state: 'hidden' });
  assert.equal(sockets.length, 3);

  await h.press(other, 'Stunden', 6);  // the screen is live again
  await h.keypad(other).waitFor();
  await h.type(h.keypad(other), 'cancel');
  await h.keypad(other).waitFor({ state: 'hidden' });
  await context.close();
});

test('a repeated message is one box with a count; OK closes it', async () => {
  const monday = 'M01_pp!b20-e20';
  const before = await h.controllerValues(monday);
  await h.setController(monday, [1e7, 1e7, 1e7, 1e7]);  // no time of day: the plan cannot be taken
  await h.login(page, '1111');
  const box = h.dialog(page);
  await box.waitFor();
  assert.match(await h.textOf(box.locator('.message-text')), /^'Global\.xls' Keine Verbindung/);
  assert.ok(!(await box.locator('.count').isVisible()));
  assert.equal(await h.textOf(control(page, 'Stunden', 6)), '??');

  await h.loginByRequest(page, '1111');  // the same failure once more
  await h.eventually(async () => (await h.textOf(box.locator('.count'))) === '×2', 'the count on the open box');
  assert.equal(await page.locator('#dialogs .dialog').count(), 1);
  await h.shot(page, '07-message-counted');
  await box.locator('[data-autofocus]').click();
  await box.waitFor({ state: 'detached' });

  await h.setController(monday, before);
  await h.login(page, '1111');
  await h.eventually(async () => (await h.textOf(control(page, 'Stunden', 6))) === '14', 'the plan again');
  assert.deepEqual((await h.apiGet('/api/screen', page)).dialogs, []);
});

test('a second display is a panel of its own: keypad, language, login and the authority of the machine', async () => {
  const second = await h.openScreen(browser);
  assert.notEqual(await h.panelOf(second), await h.panelOf(page));
  const notice = second.locator('#authority');

  await h.press(page, 'Stunden', 6);
  await h.keypad(page).waitFor();
  await notice.waitFor();
  assert.match(await h.textOf(notice), /^Bediener bedient diese Maschine/);
  assert.ok(!(await h.keypad(second).isVisible()), 'the keypad stays on its own display');
  assert.equal(await h.style(control(second, 'Stunden', 6), 'backgroundColor'), rgb.silver);
  await control(second, 'Stunden', 7).click();
  await second.locator('.toast', { hasText: 'bedient diese Maschine' }).first().waitFor();
  await h.shot(second, '06-second-panel-read-only');
  await h.type(h.keypad(page), 'cancel');
  await notice.waitFor({ state: 'hidden' });

  await second.locator('.header-languages [data-language="en"]').click();
  await h.eventually(async () => /Presse1 · Machine 1/.test(await h.textOf(second.locator('.header-title'))), 'English at the second');
  assert.match(await h.textOf(page.locator('.header-title')), /Maschine 1/);

  await h.login(second, '5555');
  await h.eventually(async () => /level 5$/i.test(await h.textOf(second.locator('.header-operator'))), 'level 5 at the second');
  assert.doesNotMatch(await h.textOf(page.locator('.header-operator')), /5$/);
  assert.equal((await h.apiGet('/api/health', second)).accessLevel, 5);
  assert.notEqual((await h.apiGet('/api/health', page)).accessLevel, 5);
  assert.deepEqual(second.errors, []);
  await second.context().close();
});

test('the authority passes on key 10, and the other display shows the written plan', async () => {
  const second = await h.openScreen(browser);
  await h.press(second, 'Stunden', 6);
  const pad = h.keypad(second);
  await pad.waitFor();
  await h.type(pad, 'clear', '13', 'ok');
  await pad.waitFor({ state: 'hidden' });
  await page.locator('#authority').waitFor();
  const refused = await h.apiTry('/api/event', { control: 'Stunden', index: 6, event: 'MouseDown' }, page);
  assert.equal(refused.status, 409);
  assert.equal(refused.body.code, 'authority');
  await footerKey(second, 10).click();
  await h.eventually(async () => (await h.textOf(control(page, 'Stunden', 6))) === '13', 'the written plan at the first');
  await page.locator('#authority').waitFor({ state: 'hidden' });

  // Key 11 hands it back too; then the first writes the demo value again.
  await h.press(second, 'Stunden', 6);
  await h.type(h.keypad(second), 'clear', '12', 'ok');
  await page.locator('#authority').waitFor();
  await h.discard(second);
  await page.locator('#authority').waitFor({ state: 'hidden' });
  await editAndWrite('Stunden', 6, 14);
  await h.eventually(async () => near((await h.controllerValues(times))[5], h.dayFraction(14)), '14:00 again');
  await h.eventually(async () => (await h.textOf(control(second, 'Stunden', 6))) === '14', 'the second follows');
  await second.context().close();
});

test('a reload comes back to its panel with the edit pending', async () => {
  const second = await h.openScreen(browser);
  const token = await h.panelOf(second);
  await h.press(second, 'Ziel', 6);
  await h.type(h.keypad(second), 'clear', '1100', 'ok');
  await h.keypad(second).waitFor({ state: 'hidden' });
  await second.reload();
  await second.waitForSelector('body[data-ready="true"]');
  assert.equal(await h.panelOf(second), token);
  assert.equal(await h.textOf(control(second, 'Ziel', 6)), '1100');
  assert.equal(await h.style(control(second, 'Ziel', 6), 'color'), rgb.green);
  await h.discard(second);
  await h.eventually(async () => (await h.textOf(control(second, 'Ziel', 6))) === '1200', 'discarded');
  await second.context().close();
});

test('wrong PINs lock only their panel; the operator at another panel logs in meanwhile', async () => {
  const attacker = await h.openScreen(browser, undefined, { pin: null });
  await footerKey(attacker, 3).click();
  const box = h.dialog(attacker);
  for (let i = 0; i < 5; i += 1) {
    await h.type(box, '9000', 'ok');
    await h.eventually(async () => (await h.textOf(box.locator('.login-error'))) !== '', `refusal ${i + 1}`);
  }
  await h.type(box, '5555', 'ok');
  await h.eventually(async () => /Nächster Versuch in \d+ s/.test(await h.textOf(box.locator('.login-error'))),
    'the lockout in the page language');
  await h.shot(attacker, '09-locked-out');
  const locked = await h.apiTry('/api/event', { control: 'Login', pin: '5555' }, attacker);
  assert.equal(locked.status, 429);
  assert.ok(locked.body.retryAfter > 0 && locked.body.retryAfter <= 30);

  await h.login(page, '1111');  // the real operator, at the first display
  assert.equal((await h.apiGet('/api/health', page)).operator !== null, true);
  await attacker.context().close();
});
