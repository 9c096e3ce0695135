// Every page of the station in the panel's language: the plan screen with its
// timeline, keypad, login, questions and history, the plant overview, the
// printed plan and its PDF, the start page and the print page's error page,
// in German and in English at 800×600, 1024×768 and 1280×1024, with no word of
// the other language on any of them. Leaves the plan as the demo has it.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { words } from '../../web/texts.js';
import * as h from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const sizes = [{ width: 800, height: 600 }, { width: 1024, height: 768 }, { width: 1280, height: 1024 }];
const other = { de: 'en', en: 'de' };

// The words only one language uses, from the page's texts and the project's;
// "panel" is the station's name of a display in both.
const vocabulary = (() => {
  const project = JSON.parse(readFileSync(path.join(here, '..', '..', 'demo', 'host', 'texts.json'), 'utf8'));
  const tokens = (language) => {
    const set = new Set();
    const add = (text) => { for (const w of tokenize(text)) set.add(w); };
    Object.values(words[language]).forEach(add);
    Object.values(project).forEach((v) => add(v[language] ?? ''));
    return set;
  };
  const de = tokens('de'), en = tokens('en');
  const only = (a, b) => new Set([...a].filter((w) => !b.has(w) && w !== 'panel'));
  return { de: only(de, en), en: only(en, de) };
})();

function tokenize(text) {
  return [...String(text).matchAll(/\p{L}+/gu)].map((m) => m[0].toLowerCase()).filter((w) => w.length >= 3);
}

// The words of the other language among the texts.
function foreign(texts, language) {
  const found = new Set();
  for (const text of texts) for (const w of tokenize(text)) if (vocabulary[other[language]].has(w)) found.add(w);
  return [...found];
}

// Every text the page shows: its title and the text of every element one can see.
function shownTexts(page) {
  return page.evaluate(() => {
    const out = [document.title];
    const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      const e = n.parentElement;
      if (n.textContent.trim() && e && e.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true })) out.push(n.textContent);
    }
    return out;
  });
}

async function inLanguage(page, language, where) {
  assert.deepEqual(foreign(await shownTexts(page), language), [], `words of the other language at ${where} (${language})`);
}

let browser;
before(async () => {
  browser = await h.launch();
});
after(async () => {
  await browser?.close();
});

async function switchLanguage(page, language) {
  const key = page.locator(`.header-languages [data-language="${language}"]`);
  await key.click();
  await h.eventually(async () => (await key.getAttribute('aria-pressed')) === 'true', `the plan screen in ${language}`);
}

async function onPlanScreen(page) {
  await page.goto(h.stationUrl);
  await page.waitForSelector('body[data-ready="true"]');
}

for (const size of sizes) {
  test(`${size.width}×${size.height}: every page in German and in English, no word of the other language`, async () => {
    const page = await h.openScreen(browser, size);
    const tag = `${size.width}`;
    // A write of the plan as it is, for the history to show.
    const hour = Number(await h.textOf(h.control(page, 'Stunden', 6)));
    for (const body of [{ control: 'Stunden', index: 6, event: 'MouseDown' },
      { control: 'Eingabemaske', event: 'EingabeAenderung', value: hour }, { control: 'Eingabemaske', event: 'Eingabefertig' },
      { control: 'Fußzeile', event: 'TasteClick', key: 10 }]) await h.apiPost('/api/event', body, page);
    for (const language of ['de', 'en']) {
      await switchLanguage(page, language);
      const where = (what) => `${what} ${tag}`;
      await inLanguage(page, language, where('the plan screen'));

      await page.locator('.timeline-toggle').click();
      await page.locator('.timeline .tl-bar').first().waitFor();
      await inLanguage(page, language, where('the timeline'));
      await page.locator('.timeline-toggle').click();

      await h.press(page, 'Stunden', 6);
      await h.keypad(page).waitFor();
      await inLanguage(page, language, where('the keypad'));
      await h.type(h.keypad(page), 'cancel');
      await h.keypad(page).waitFor({ state: 'hidden' });
      await h.closeMagnifier(page);

      await h.footerKey(page, 3).click();
      await page.locator('#dialogs .dialog.login').waitFor();
      await inLanguage(page, language, where('the login'));
      await h.type(page.locator('#dialogs .dialog.login'), 'cancel');

      // A faulty plan: the error line's words, key 10's question, the discard question naming the change.
      await h.apiPost('/api/event', { control: 'Stunden', index: 7, event: 'MouseDown' }, page);
      await h.apiPost('/api/event', { control: 'Eingabemaske', event: 'EingabeAenderung', value: 10 }, page);
      await h.apiPost('/api/event', { control: 'Eingabemaske', event: 'Eingabefertig' }, page);
      await page.locator('[data-role="fault-help"]').waitFor();
      await h.footerKey(page, 10).click();
      const question = page.locator('#dialogs .dialog.question');
      await question.waitFor();
      await inLanguage(page, language, where('the faulty plan\'s question'));
      if (language === 'en') await h.shot(page, `60-faulty-plan-question-en-${tag}`);
      await question.locator('[data-answer="cancel"]').click();
      await question.waitFor({ state: 'detached' });
      await h.footerKey(page, 11).click();
      const discard = page.locator('#dialogs [data-role="question"]');
      await discard.waitFor();
      await inLanguage(page, language, where('the discard question'));
      await discard.locator('[data-answer="ok"]').click();
      await discard.waitFor({ state: 'detached' });

      await page.locator('[data-role="history"]').click();
      const history = page.locator('#history .dialog.history');
      await history.locator('.history-entry').first().waitFor();
      await inLanguage(page, language, where('the history'));
      await history.locator('.history-entry[data-kind="write_intent"]').first().click();
      await history.locator('.history-week').waitFor();
      await inLanguage(page, language, where('a week of the history'));
      if (language === 'en') await h.shot(page, `61-history-week-en-${tag}`);
      await history.locator('[data-role="history-close"]').click();

      await page.goto(new URL('/plant', h.stationUrl).href);
      await page.locator('.machine').nth(2).waitFor();
      await h.eventually(async () => (await page.locator(`.plant-language[data-language="${language}"]`)
        .getAttribute('aria-pressed')) === 'true', 'the overview in the panel\'s language');
      await inLanguage(page, language, where('the plant overview'));

      await page.goto(new URL('/print?machine=1', h.stationUrl).href);
      await page.waitForSelector('body[data-ready="true"]');
      await inLanguage(page, language, where('the printed plan'));
      if (language === 'en') await h.shot(page, `62-print-en-${tag}`);
      if (tag === '1280') {
        const file = path.join(h.artifacts, `print-${language}.pdf`);
        await page.pdf({ path: file, preferCSSPageSize: true, printBackground: true });
        const text = execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' });
        assert.deepEqual(foreign([text], language), [], `words of the other language in the PDF (${language})`);
        assert.match(text, language === 'en' ? /Weekly shift plan/ : /Wochenschichtplan/);
      }
      // The address's lang= before the panel's.
      await page.goto(new URL(`/print?machine=1&lang=${other[language]}`, h.stationUrl).href);
      await page.waitForSelector('body[data-ready="true"]');
      await inLanguage(page, other[language], where('the printed plan with lang='));

      await page.goto(new URL('/print?machine=9', h.stationUrl).href);
      await inLanguage(page, language, where('the print page of no machine'));
      await page.goto(new URL('/start.html', h.stationUrl).href);
      await page.waitForSelector('body[data-ready="true"]');
      await inLanguage(page, language, where('the start page'));
      await onPlanScreen(page);
    }
    await switchLanguage(page, 'de');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
}
