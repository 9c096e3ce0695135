// At the panel, at 800×600, 1024×768 and 1280×1024: read-only seen at once, a
// press that cannot act answered at once and once, a question before a faulty
// plan is written, a write confirmed, the pending count of real differences,
// one refusal rule for the keys that leave the plan, every target a finger's
// size, the history in the plan's layout, the running shift in words and a
// demo whose own level edits nothing. One display per size, logged in as the
// demo's operator; leaves the plan as the demo has it.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import * as h from './harness.mjs';

const { control, footerKey } = h;
const sizes = [{ width: 800, height: 600 }, { width: 1024, height: 768 }, { width: 1280, height: 1024 }];
const changesPending = 'Es gibt nicht übernommene Änderungen: zuerst übernehmen oder verwerfen.';
const mondayShift3 = 'M01_pp!d20';
const near = (a, b) => Math.abs(a - b) < 1e-9;

let browser;
const displays = [];  // [{size, tag, page}]
before(async () => {
  browser = await h.launch();
  for (const size of sizes) {
    const page = await h.openScreen(browser, size);
    // What the page sends its station: presses answered by the page itself send none.
    page.sent = [];
    page.on('websocket', (ws) => ws.on('framesent', (f) => { if (!/"ping"/.test(f.payload)) page.sent.push(String(f.payload)); }));
    displays.push({ size, tag: `${size.width}`, page });
  }
});
after(async () => {
  for (const { page } of displays) assert.deepEqual(page.errors, [], 'script errors of the page');
  await browser?.close();
});

const event = (page, body) => h.apiPost('/api/event', body, page);
async function enter(page, name, cell, value) {
  await event(page, { control: name, index: cell, event: 'MouseDown' });
  await event(page, { control: 'Eingabemaske', event: 'EingabeAenderung', value });
  await event(page, { control: 'Eingabemaske', event: 'Eingabefertig' });
}

// After a write at one display every other display takes the written plan (a new
// component each); waits until they show the value, so that nothing of the next
// step meets a display still taking it.
async function everyDisplayShows(name, cell, text) {
  for (const { page, tag } of displays)
    await h.eventually(async () => (await h.textOf(control(page, name, cell))) === text, `${name} ${cell} = ${text} at ${tag}`);
}

async function box(locator) {
  const b = await locator.boundingBox();
  assert.ok(b, 'the element is shown');
  return b;
}

// Font size in CSS px of the window, contrast of the text against its ground, and whether it is cut.
function looks(locator) {
  return locator.evaluate((e) => {
    const stage = document.getElementById('stage');
    const scale = e.closest('#stage') ? stage.getBoundingClientRect().width / stage.offsetWidth : 1;
    const rgb = (c) => (c.match(/[\d.]+/g) ?? []).slice(0, 3).map(Number);
    const lum = (c) => {
      const [r, g, b] = rgb(c).map((v) => { const s = v / 255; return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    let ground = e;
    while (ground && /rgba\(0, 0, 0, 0\)|transparent/.test(getComputedStyle(ground).backgroundColor) &&
      getComputedStyle(ground).backgroundImage === 'none') ground = ground.parentElement;
    const back = ground ? getComputedStyle(ground).backgroundColor : 'rgb(255, 255, 255)';
    const [x, y] = [lum(getComputedStyle(e).color), lum(/gradient/.test(ground ? getComputedStyle(ground).backgroundImage : '') ? 'rgb(255, 243, 196)' : back)].sort((a, b) => b - a);
    return { px: parseFloat(getComputedStyle(e).fontSize) * scale, contrast: (x + 0.05) / (y + 0.05), cut: e.scrollWidth > e.clientWidth + 1 };
  });
}

async function legible(locator, what) {
  const l = await looks(locator);
  assert.ok(l.px >= 14 - 0.05, `${what}: ${l.px} px`);
  assert.ok(l.contrast >= 4.5, `${what}: contrast ${l.contrast}`);
  assert.ok(!l.cut, `${what} is cut`);
}

async function onlyNote(page, text) {
  const notes = page.locator('.toast');
  await notes.first().waitFor();
  assert.deepEqual(await notes.allTextContents(), [text]);
}

async function clearNotes(page) {
  await page.evaluate(() => { for (const e of document.querySelectorAll('.toast')) e.remove(); });
}

test('read-only at a glance: a lock and the holder in the plan\'s heading band, the header free; a press answered at once, once', async () => {
  const holder = await h.openScreen(browser, { width: 1280, height: 1024 });
  await event(holder, { control: 'Sollwert', index: 6, event: 'MouseDown' });  // the holder has a change pending
  for (const { page, tag } of displays) {
    const band = page.locator('#authority');
    await band.waitFor();
    assert.match(await h.textOf(band), /^Bediener bedient diese Maschine – hier nur lesen$/);
    assert.ok(await band.locator('.lock-mark').isVisible(), 'the lock');
    await legible(band.locator('.lock-text'), `the read-only band at ${tag}`);
    // In the plan's heading band: under the header, and no control of the header covered.
    const header = await box(page.locator('.header'));
    const b = await box(band);
    assert.ok(b.y >= header.y + header.height - 1, `the band ${JSON.stringify(b)} under the header`);
    for (const selector of ['[data-role="plant-overview"]', '[data-role="magnifier-setting"]', '[data-role="link"]',
      '[data-role="operator"]', '[data-role="logout"]', '.header-languages [data-language="en"]']) {
      const covered = await page.locator(selector).evaluate((e) => {
        const r = e.getBoundingClientRect();
        return !e.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));
      });
      assert.ok(!covered, `${selector} covered at ${tag}`);
    }
    // A press on the grid is answered by the page at once: one note, nothing opened, nothing sent.
    page.sent.length = 0;
    await control(page, 'Stunden', 7).click();
    await onlyNote(page, 'Bediener bedient diese Maschine: der Plan ist hier nur zu lesen.');
    await control(page, 'Ziel', 7).click();
    await control(page, 'SchichtAuffuellen').click();
    await onlyNote(page, 'Bediener bedient diese Maschine: der Plan ist hier nur zu lesen.');
    assert.ok(!(await h.magnifier(page).isVisible()) && !(await h.keypad(page).isVisible()), 'nothing opened');
    assert.equal(await page.locator('#dialogs .dialog').count(), 0, 'no question first');
    assert.deepEqual(page.sent, [], 'answered by the page, not by a refusal of the station');
    await h.shot(page, `50-read-only-${tag}`);
    await clearNotes(page);
  }
  // The header's "Anlage" works under it.
  const { page } = displays[0];
  await page.locator('[data-role="plant-overview"]').click();
  await page.waitForURL(/\/plant$/);
  await page.goto(h.stationUrl);
  await page.waitForSelector('body[data-ready="true"]');
  await event(holder, { control: 'Fußzeile', event: 'TasteClick', key: 11 });
  for (const d of displays) await d.page.locator('#authority').waitFor({ state: 'hidden' });
  await holder.context().close();
});

test('key 10 asks before a faulty plan is written, naming the first fault; the error line says what to do', async () => {
  const words = 'Montag 2. Schicht beginnt nach der 3. Schicht. Eine Beginnzeit ändern.';
  const [before] = await h.controllerValues(mondayShift3);
  for (const { page, tag } of displays) {
    await enter(page, 'Stunden', 7, 10);  // Monday's shift 3 before its shift 2
    const help = page.locator('[data-role="fault-help"]');
    await h.eventually(async () => (await h.textOf(help)) === words, `the station's words at ${tag}`);
    assert.equal(await h.textOf(control(page, 'FehlerText').locator('.text')),
      'Schicht Montag 3. Schicht < Schicht Montag 2. Schicht', 'the component\'s message as it made it');
    await legible(help, `the error line's words at ${tag}`);
    const line = await box(control(page, 'FehlerText'));
    const footer = await box(page.locator('.footer'));
    assert.ok(line.y + line.height <= footer.y + 1, 'the error line leaves the footer free');

    await footerKey(page, 10).click();
    const question = page.locator('#dialogs .dialog.question[data-question="faultyPlan"]');
    await question.waitFor();
    assert.equal(await h.textOf(question.locator('.message-text')),
      'Der Plan hat Fehler: Montag 2. Schicht beginnt nach der 3. Schicht. Trotzdem schreiben?');
    assert.deepEqual((await question.locator('button').allTextContents()).map((s) => s.trim()), ['Trotzdem schreiben', 'Abbrechen']);
    for (const b of await question.locator('button').all()) {
      const k = await box(b);
      assert.ok(k.width >= 48 && k.height >= 48, `question button ${k.width}×${k.height}`);
    }
    await h.shot(page, `51-faulty-plan-question-${tag}`);
    await question.locator('[data-answer="cancel"]').click();
    await question.waitFor({ state: 'detached' });
    assert.ok(near((await h.controllerValues(mondayShift3))[0], before), 'cancel writes nothing');
    await h.shot(page, `51-fault-words-${tag}`);
    if (tag === '1280') {
      // Written as the operator says, and confirmed; then the demo's 22:00 again.
      await footerKey(page, 10).click();
      await question.locator('[data-answer="write"]').click();
      await page.locator('[data-role="written"]').waitFor();
      assert.ok(near((await h.controllerValues(mondayShift3))[0], h.dayFraction(10)), 'written');
      await everyDisplayShows('Stunden', 7, '10');
      await enter(page, 'Stunden', 7, 22);
      await event(page, { control: 'Fußzeile', event: 'TasteClick', key: 10 });
      assert.ok(near((await h.controllerValues(mondayShift3))[0], before), 'the demo plan again');
      await everyDisplayShows('Stunden', 7, '22');
    } else {
      await event(page, { control: 'Fußzeile', event: 'TasteClick', key: 11 });
    }
    await help.waitFor({ state: 'detached' });
  }
});

test('a write says "Geschrieben" with its time and count above keys 10 and 11, briefly', async () => {
  for (const { page, tag } of displays) {
    await enter(page, 'Stunden', 6, 15);
    await enter(page, 'Ziel', 6, 1100);
    await h.eventually(async () => (await h.textOf(footerKey(page, 10).locator('[data-role="pending-count"]'))) === '2', 'two changes');
    await footerKey(page, 10).click();
    // (A note of an earlier write may still be there: this write's says two changes.)
    const note = page.locator('[data-role="written"]');
    await h.eventually(async () => /^Geschrieben \d\d:\d\d:\d\d · 2 Änderungen$/.test(await h.textOf(note)), `the write said at ${tag}`);
    await legible(note, `the confirmation at ${tag}`);
    const n = await box(note), key10 = await box(footerKey(page, 10)), key11 = await box(footerKey(page, 11));
    assert.ok(n.y + n.height <= key10.y + 1, 'above the footer');
    assert.ok(n.x < key11.x + key11.width && n.x + n.width > key10.x, 'over keys 10 and 11');
    await h.shot(page, `52-written-${tag}`);
    await everyDisplayShows('Ziel', 6, '1100');
    await enter(page, 'Stunden', 6, 14);
    await enter(page, 'Ziel', 6, 1200);
    await event(page, { control: 'Fußzeile', event: 'TasteClick', key: 10 });
    await everyDisplayShows('Ziel', 6, '1200');
    assert.match(await h.textOf(note), /· 2 Änderungen$/, 'the write back said too');
    if (tag === '1280') await note.waitFor({ state: 'hidden', timeout: 15000 });  // briefly: it goes by itself
  }
});

test('the pending count counts real differences: Sunday copied to the week is 13, and the discard question names them', async () => {
  for (const { page, tag } of displays) {
    await control(page, 'SchichtAuffuellen').click();
    const question = page.locator('#dialogs [data-role="question"]');
    await question.waitFor();  // the fill bar is thinner than a finger
    await question.locator('[data-answer="ok"]').click();
    const count = footerKey(page, 11).locator('[data-role="pending-count"]');
    await h.eventually(async () => (await h.textOf(count)) === '13', `13 changes at ${tag}`);
    await footerKey(page, 11).click();
    await question.waitFor();
    assert.equal(await h.textOf(question.locator('.message-text')), '13 Änderungen verwerfen?');
    const lines = (await question.locator('.dialog-lines li').allTextContents()).map((s) => s.trim());
    assert.equal(lines.length, 13);
    assert.equal(lines[0], 'Montag 1. Schicht Schalter');
    assert.ok(lines.every((l) => / Schalter$/.test(l)), 'only switches differ');
    for (const b of await question.locator('button').all()) {
      const k = await box(b);
      assert.ok(k.width >= 48 && k.height >= 48, `discard button ${k.width}×${k.height}`);
    }
    await h.shot(page, `53-discard-13-${tag}`);
    await question.locator('[data-answer="ok"]').click();
    await h.eventually(async () => !(await footerKey(page, 10).isEnabled()), 'discarded');
  }
});

test('one refusal rule, said before the taps: keys 3 and 9 and the logout carry a lock while changes are pending and say why at once', async () => {
  for (const { page, tag } of displays) {
    for (const change of ['keypad', 'fill']) {
      // After a keypad edit the component dims key 9; after a fill it leaves it live: the rule is the same.
      if (change === 'keypad') await enter(page, 'Stunden', 6, 15);
      else await event(page, { control: 'SchichtAuffuellen', event: 'Click' });
      for (const key of [3, 9]) {
        await h.eventually(async () => /blocked/.test(await footerKey(page, key).getAttribute('class')), `key ${key} marked`);
        assert.ok(await footerKey(page, key).locator('.lock-mark').isVisible(), `the lock on key ${key}`);
      }
      const logout = page.locator('[data-role="logout"]');
      assert.ok(await logout.locator('.lock-mark').isVisible(), 'the lock on the logout');
      if (change === 'keypad') await h.shot(page, `54-refusal-rule-${tag}`);
      page.sent.length = 0;
      for (const press of [() => footerKey(page, 9).click({ force: true }), () => footerKey(page, 3).click({ force: true }),
        () => logout.click()]) {
        await press();
        await onlyNote(page, changesPending);
      }
      assert.equal(await page.locator('#dialogs .dialog').count(), 0, 'no login, no question opened');
      assert.deepEqual(page.sent, [], 'said by the page before anything is sent');
      assert.equal((await h.apiGet('/api/health', page)).machine, 1);
      await clearNotes(page);
      await event(page, { control: 'Fußzeile', event: 'TasteClick', key: 11 });
      await h.eventually(async () => !/blocked/.test(await footerKey(page, 9).getAttribute('class')), 'free again');
    }
  }
});

test('every target at least 48 px at every size, the grid through the magnifier; the title free of the station buttons; changes framed to be seen', async () => {
  for (const { page, tag } of displays) {
    const report = await page.evaluate(() => {
      const shown = (e) => e.checkVisibility() && !e.closest('[aria-hidden="true"]');
      const targets = [...document.querySelectorAll('button, [role="button"], a')].filter(shown)
        .filter((e) => !e.closest('#stage .ctl.pressable') && !e.classList.contains('empty'));
      const small = targets.map((e) => [e.dataset.role ?? e.dataset.key ?? e.className, e.getBoundingClientRect()])
        // 48 CSS px, give or take the rounding of the stage's scale.
        .filter(([, r]) => r.width < 47.9 || r.height < 47.9).map(([n, r]) => `${n} ${r.width}×${r.height}`);
      const title = document.querySelector('.ctl[data-name="Überschrift"] .text').getBoundingClientRect();
      const history = document.querySelector('[data-role="history"]').getBoundingClientRect();
      return { small, count: targets.length, gap: history.left - title.right, magnify: document.body.dataset.magnify };
    });
    assert.deepEqual(report.small, [], `targets under 48 px at ${tag}`);
    assert.ok(report.count >= 12, `${report.count} targets measured`);
    assert.ok(report.gap >= 8, `the title ${report.gap} px from "Verlauf" at ${tag}`);
    assert.equal(report.magnify, 'true', 'the grid is reached through the magnifier');
    await legible(page.locator('[data-role="history"]'), `"Verlauf" at ${tag}`);
    await legible(page.locator('.timeline-toggle'), `"Wochenzeitleiste" at ${tag}`);

    // A changed switch: a frame of at least 3 CSS px, in the grid and in the magnifier.
    await event(page, { control: 'Sollwert', index: 6, event: 'MouseDown' });
    const grid = control(page, 'Sollwert', 6);
    await h.eventually(async () => (await grid.getAttribute('data-changed')) === 'true', 'the switch marked');
    // Computed as "rgb(0, 128, 0) 0px 0px 0px 6.8px inset, …": the spread in pixels of the stage.
    const inset = await grid.evaluate((e) => {
      const stage = document.getElementById('stage');
      const scale = stage.getBoundingClientRect().width / stage.offsetWidth;
      const m = /0px 0px 0px ([\d.]+)px inset/.exec(getComputedStyle(e).boxShadow);
      return [getComputedStyle(e).boxShadow, m ? Number(m[1]) * scale : NaN];
    });
    assert.ok(inset[1] >= 3 - 0.05, `the changed switch's frame ${inset[1]} px (${inset[0]}) at ${tag}`);
    await control(page, 'Stunden', 6).click();
    const lens = h.magnifier(page);
    await lens.waitFor();
    for (const e of await lens.locator('[data-name]:not([data-name="DoppelPunkt"])').all()) {
      const m = await box(e);
      assert.ok(m.width >= 48 && m.height >= 48, `magnified ${m.width}×${m.height} at ${tag}`);
    }
    await h.shot(page, `55-targets-${tag}`);
    await h.closeMagnifier(page);
    await event(page, { control: 'Fußzeile', event: 'TasteClick', key: 11 });
    await h.eventually(async () => (await grid.getAttribute('data-changed')) === 'false', 'discarded');
  }
  // The overview's and the sheet's keys, at the smallest size.
  const { page } = displays[0];
  await page.goto(new URL('/plant', h.stationUrl).href);
  await page.locator('.machine').nth(2).waitFor();
  for (const selector of ['.plant-key', '.plant-language', '.machine-print', '.machine']) {
    for (const e of await page.locator(selector).all()) {
      const b = await box(e);
      assert.ok(b.width >= 48 && b.height >= 48, `${selector} ${b.width}×${b.height}`);
    }
  }
  await page.goto(new URL('/print?machine=1', h.stationUrl).href);
  await page.waitForSelector('body[data-ready="true"]');
  for (const e of await page.locator('.print-key').all()) {
    const b = await box(e);
    assert.ok(b.width >= 48 && b.height >= 48, `print key ${b.width}×${b.height}`);
  }
  await page.goto(h.stationUrl);
  await page.waitForSelector('body[data-ready="true"]');
});

test('the history: times to the second, the week in the plan\'s layout with the entry\'s cells framed, the title whole', async () => {
  for (const { page, tag } of displays) {
    await page.locator('[data-role="history"]').click();
    const history = page.locator('#history .dialog.history');
    const writes = history.locator('.history-entry[data-kind="write_intent"]');
    await writes.first().waitFor();
    assert.match(await h.textOf(writes.first().locator('.history-when')), /^\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d$/);
    await h.shot(page, `56-history-${tag}`);
    // The newest write changed Monday's shift 2 (its start and its target).
    await writes.first().click();
    const week = history.locator('.history-week');
    await week.waitFor();
    assert.deepEqual((await week.locator('thead th').allTextContents()).map((s) => s.trim()),
      ['', 'So', 'Mo', 'Di', 'Mi', 'Do', 'Fr', 'Sa'], 'the days as columns');
    assert.equal(await week.locator('tbody tr').count(), 4, 'the shifts as rows');
    assert.equal(await h.textOf(week.locator('tbody tr').nth(1).locator('th')), '2. Schicht');
    assert.deepEqual(await week.locator('td.changed').evaluateAll((l) => l.map((e) => Number(e.dataset.cell))), [6]);
    const title = history.locator('.history-head h2');
    const cut = await title.evaluate((e) => e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1);
    assert.ok(!cut, `the title is cut at ${tag}`);
    assert.match(await h.textOf(title), /^Woche nach \d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d · Bediener$/);
    const b = await box(history);
    assert.ok(b.x >= 0 && b.y >= 0 && b.x + b.width <= page.viewportSize().width && b.y + b.height <= page.viewportSize().height,
      'the dialog fits the window');
    await h.shot(page, `57-history-week-${tag}`);
    await history.locator('[data-role="history-close"]').click();
  }
});

test('the running shift in words on the plan screen, as the plant overview has it', async () => {
  const running = (await h.apiGet('/api/plant', displays[0].page)).machines[0].running;
  assert.ok(running, 'the demo plan runs a shift at any time of the week');
  for (const { page, tag } of displays) {
    const label = (name, index) => h.textOf(control(page, name, index));
    const cell = (running.day - 1) * 4 + running.shift;
    const line = page.locator('[data-role="running"]');
    const what = running.on === false ? 'Schicht aus' : `Soll ${running.target}`;
    assert.equal(await h.textOf(line),
      `Jetzt: ${await label('SoSa', running.day)} ${await label('Schicht', running.shift)}, ${running.start}–${running.end}, ${what}`);
    assert.equal(cell, (await h.apiGet('/api/screen', page)).plan.running, 'the cell the screen model names');
    await legible(line, `the running shift at ${tag}`);
    if (tag === '1024') {
      await page.locator('.header-languages [data-language="en"]').click();
      await h.eventually(async () => /^Now: \w+ Shift \d, \d\d:\d\d–\d\d:\d\d, (target \d+|shift off)$/.test(await h.textOf(line)), 'in English');
      await page.locator('.header-languages [data-language="de"]').click();
      await h.eventually(async () => /^Jetzt: /.test(await h.textOf(line)), 'in German again');
    }
  }
});

test('the demo\'s own level edits nothing: not logged in, a press says to log in first', async () => {
  for (const { page, tag } of displays) {
    await page.locator('[data-role="logout"]').click();
    await page.locator('#dialogs [data-role="question"] [data-answer="ok"]').click();
    const who = page.locator('[data-role="operator"]');
    await h.eventually(async () => /^Nicht angemeldet\s*Stufe 0$/.test(await h.textOf(who)), `logged out at ${tag}`);
    assert.match(await footerKey(page, 3).locator('img').getAttribute('src'), /F_Passwort_0_/);
    await control(page, 'Stunden', 6).click();
    await onlyNote(page, 'Zum Bearbeiten zuerst anmelden.');
    assert.ok(!(await h.magnifier(page).isVisible()) && !(await h.keypad(page).isVisible()), 'nothing opened');
    await control(page, 'Ziel', 6).click();
    await onlyNote(page, 'Zum Bearbeiten zuerst anmelden.');
    await h.shot(page, `58-not-logged-in-${tag}`);
    await clearNotes(page);
    await h.login(page, h.operatorPin);
    await h.press(page, 'Stunden', 6);
    await h.keypad(page).waitFor();
    await h.type(h.keypad(page), 'cancel');
    await h.keypad(page).waitFor({ state: 'hidden' });
    await h.closeMagnifier(page);
  }
});
