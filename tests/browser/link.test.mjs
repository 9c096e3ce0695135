// The controller link in the header at 800×600 and 1280×1024: connected, then
// refusing with its reason while the embedded table's file cannot be written,
// and a failed write's message with the reason as its second line. Leaves the
// table writable and the plan as it found it.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmSync } from 'node:fs';
import * as h from './harness.mjs';

let browser;
const pages = [];

before(async () => {
  browser = await h.launch();
});

after(async () => {
  for (const p of pages) assert.deepEqual(p.errors, [], 'script errors of the page');
  await browser?.close();
});

const linkOf = (page) => page.locator('.header [data-role="link"]');
const stripOf = (page) => page.locator('.header [data-role="link-reason"]');

// Nothing of the link's texts is cut off; the words in the bar are as large as
// the operator's name there (≥12 px on the screen), the reasons ≥14 px.
async function legible(page, where) {
  const report = await page.evaluate(() => {
    const stage = document.getElementById('stage');
    const scale = stage.getBoundingClientRect().width / stage.offsetWidth;
    const shown = (selector) => [...document.querySelectorAll(selector)].filter((e) => e.offsetParent && e.textContent.trim());
    const size = (e) => parseFloat(getComputedStyle(e).fontSize) * (e.closest('#stage') ? scale : 1);
    const words = shown('.header-link span'), reasons = shown('.header-link-strip, .message-reason');
    const texts = [...words, ...reasons];
    return {
      clipped: texts.filter((e) => e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1)
        .map((e) => e.textContent.trim()),
      words: Math.min(...words.map(size)),
      least: Math.min(...reasons.map(size)),
      inside: texts.every((e) => {
        const b = e.getBoundingClientRect();
        return b.left >= -1 && b.right <= window.innerWidth + 1 && b.bottom <= window.innerHeight + 1;
      }),
    };
  });
  assert.deepEqual(report.clipped, [], `clipped at ${where}`);
  assert.ok(report.words >= 12 - 0.05, `link words ${report.words} px at ${where}`);
  assert.ok(report.least >= 14 - 0.05, `link reasons ${report.least} px at ${where}`);
  assert.ok(report.inside, `link texts inside the window at ${where}`);
}

async function closeDialogs(page) {
  for (const d of (await h.apiGet('/api/screen', page)).dialogs)
    await h.apiTry('/api/event', { control: 'Dialog', event: 'OK', id: d.id }, page);
}

test('the header shows the controller link: connected, refusing with the reason, connected again', async () => {
  const small = await h.openScreen(browser, { width: 800, height: 600 });
  const large = await h.openScreen(browser, { width: 1280, height: 1024 });
  pages.push(small, large);
  for (const page of [small, large]) {
    await h.eventually(async () => (await linkOf(page).getAttribute('data-status')) === 'connected', 'connected');
    assert.match(await h.textOf(linkOf(page)), /Steuerung\s*verbunden/);
    assert.equal(await stripOf(page).isHidden(), true);
  }
  await h.shot(small, '20-link-connected-800');
  await h.shot(large, '20-link-connected-1280');

  const health = await h.apiGet('/api/health', large);
  assert.equal(health.link.status, 'connected');
  assert.ok(health.links.some((l) => l.controller === health.link.controller), 'the panel\'s link is among all');
  assert.equal(health.link.backend, 'embedded');
  assert.equal(health.link.controller, '<project>/controller/plan.json', 'by its place in the project');

  // The table's temporary file taken by a folder: every write of the table fails.
  const blocker = `${h.projectFile(health.link.controller)}.tmp`;
  mkdirSync(blocker);
  try {
    // A write of the station's own (no panel, so no operating authority): every panel shows the refusal.
    const writeCode = await h.controllerValues('M01_pp!b1');
    assert.equal((await h.apiTry('/api/controller', { item: 'M01_pp!b1', values: writeCode })).status, 500);
    for (const page of [small, large]) {
      await h.eventually(async () => (await linkOf(page).getAttribute('data-status')) === 'refusing', 'refusing', 2000);
      assert.match(await h.textOf(linkOf(page)), /Steuerung\s*lehnt ab/);
      assert.match(await h.textOf(stripOf(page)), /^Steuerung lehnt ab: Dateifehler \(ist ein Verzeichnis\): Steuerungstabelle /);
    }
    await legible(small, '800×600');
    await h.shot(small, '21-link-refusing-800');

    // The component's write: its message keeps its text and gets the reason below it.
    const write = await h.apiTry('/api/call', { method: 'WerteSchreiben' }, large);
    assert.equal(write.status, 200, JSON.stringify(write.body));
    const message = h.dialog(large);
    await message.waitFor();
    assert.match(await h.textOf(message.locator('.message-text')), /^'Global\.xls' /);
    assert.match(await h.textOf(message.locator('.message-reason')), /^Dateifehler \(ist ein Verzeichnis\): Steuerungstabelle /);
    await legible(large, '1280×1024');
    await h.shot(large, '21-link-refusing-message-1280');
    await closeDialogs(large);

    // In English at once, in both places.
    await large.locator('[data-language="en"]').click();
    await h.eventually(async () => /Controller\s*refusing/.test(await h.textOf(linkOf(large))), 'English');
    assert.match(await h.textOf(stripOf(large)), /^Controller refusing: File error/);
    await legible(large, '1280×1024 en');
  } finally {
    // Writable again.
    rmSync(blocker, { recursive: true, force: true });
    await h.apiTry('/api/event', { control: 'Header', event: 'SpracheGeandert', language: 'de' }, large);
    await closeDialogs(large);
    // The failed write left its values pending on the writer's panel: key 10 writes them and frees the machine.
    if ((await h.apiGet('/api/screen', large)).authority?.mine)
      await h.apiTry('/api/event', { control: 'Fußzeile', event: 'TasteClick', key: 10 }, large);
  }
  await h.setController('M01_pp!b1', await h.controllerValues('M01_pp!b1'));

  for (const page of [small, large]) {
    await h.eventually(async () => (await linkOf(page).getAttribute('data-status')) === 'connected', 'connected again', 2000);
    assert.equal(await stripOf(page).isHidden(), true);
  }
  await small.context().close();
  await large.context().close();
});
