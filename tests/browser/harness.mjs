// What the browser tests share: the station under test (CORVEL_URL), Debian's
// Chromium driven by playwright-core, the station's API, and screenshots.

import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));

export const stationUrl = process.env.CORVEL_URL ?? '';
// The station's process, for the tests that stall it.
export const stationPid = Number(process.env.CORVEL_STATION_PID) || 0;
// The station's project folder, for the tests that spoil its files: pages are shown its
// files as <project>/… only.
export const projectDir = process.env.CORVEL_PROJECT ?? '';
export const projectFile = (shown) => shown.replace(/^<project>/, projectDir);
export const artifacts = process.env.CORVEL_ARTIFACTS ?? path.join(here, '..', '..', 'artifacts', 'browser');

export function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  try {
    return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
  } catch {
    throw new Error('no chromium on PATH; set CHROMIUM to the browser to use');
  }
}

// A station of the test's own on a fresh copy of the demo (CORVEL_HMI), on a free
// loopback port: settings are merged into its host/station.json, prepare(project)
// may add files first. Resolves with {url, stop()}; stop ends it and removes the copy.
export async function ownStation({ settings = {}, prepare = () => {} } = {}) {
  const bin = process.env.CORVEL_HMI ?? '';
  if (!bin) throw new Error('CORVEL_HMI names no station');
  const work = mkdtempSync(path.join(os.tmpdir(), 'corvel-browser-'));
  const project = path.join(work, 'project');
  cpSync(path.join(here, '..', '..', 'demo'), project, { recursive: true });
  const presets = path.join(project, 'Corvel/Corvel.mdb');
  rmSync(presets, { force: true });
  execFileSync('sqlite3', [presets], { input: readFileSync(path.join(here, '..', '..', 'persistence/sql/preset_defs.sql')) });
  prepare(project);
  const settingsFile = path.join(project, 'host/station.json');
  writeFileSync(settingsFile, JSON.stringify({ ...JSON.parse(readFileSync(settingsFile, 'utf8')), ...settings }, null, 2));
  const log = [];
  const station = spawn(bin, ['--project', project, '--port', '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
  station.stderr.on('data', (d) => log.push(String(d)));
  const ended = new Promise((resolve) => station.on('exit', resolve));
  const stop = async () => {
    if (station.exitCode === null) station.kill('SIGTERM');
    await ended;
    rmSync(work, { recursive: true, force: true });
  };
  try {
    const url = await new Promise((resolve, reject) => {
      let out = '';
      station.stdout.on('data', (d) => {
        out += d;
        const m = out.match(/open (https?:\/\/\S+) in a browser/);
        if (m) resolve(m[1]);
      });
      station.on('exit', (code) => reject(new Error(`the station ended with ${code}: ${log.join('')}`)));
    });
    return { url, stop, log };
  } catch (e) {
    await stop();
    throw e;
  }
}

export async function launch() {
  if (!stationUrl) throw new Error('CORVEL_URL must name the station under test');
  return chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    args: ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
}

// The demo's operator (level 3): the demo's own access level edits nothing.
export const operatorPin = '1111';

// A browser context of its own is a second display, as another browser would be;
// its operator logs in (pin: null for a display nobody logged in at).
export async function openScreen(browser, viewport = { width: 1280, height: 1024 }, options = {}, url = stationUrl) {
  const { pin = operatorPin, ...contextOptions } = options;
  const context = await browser.newContext({ viewport, ...contextOptions });
  const page = await context.newPage();
  page.errors = [];  // script errors of the page; every test expects none
  page.on('pageerror', (e) => page.errors.push(e.message));
  await page.goto(url);
  await page.waitForSelector('body[data-ready="true"]');
  if (pin) await login(page, pin);
  return page;
}

// The browser and the first screen of a test file, opened before its tests and
// handed to opened(screen); closed after them. No test may leave a script error.
export function screenOfFile(opened) {
  const screen = { browser: null, page: null };
  before(async () => {
    screen.browser = await launch();
    screen.page = await openScreen(screen.browser);
    opened(screen);
  });
  after(async () => {
    assert.deepEqual(screen.page?.errors ?? [], []);
    await screen.browser?.close();
  });
}

export async function shot(page, name) {
  mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: path.join(artifacts, `${name}.png`) });
}

// ---- the station's API ----

async function answer(r, what) {
  const body = await r.json();
  if (!r.ok) throw new Error(`${what}: ${r.status} ${body.error}`);
  return body;
}

// The panel of a page: the token in its panel cookie (__Host-corvel_panel over TLS).
export async function panelOf(page) {
  const cookie = (await page.context().cookies()).find((c) => c.name === 'corvel_panel' || c.name === '__Host-corvel_panel');
  if (!cookie) throw new Error('the page has no panel cookie');
  return cookie.value;
}

async function panelHeaders(page) {
  return page ? { 'X-Corvel-Panel': await panelOf(page) } : {};
}

// Without a page: the station's local panel; with one: that page's panel.
export async function apiGet(p, page) {
  return answer(await fetch(new URL(p, stationUrl), { headers: await panelHeaders(page) }), `GET ${p}`);
}

export async function apiPost(p, body, page) {
  const r = await fetch(new URL(p, stationUrl), {
    method: 'POST', headers: { 'Content-Type': 'application/json', ...(await panelHeaders(page)) },
    body: JSON.stringify(body),
  });
  return answer(r, `POST ${p}`);
}

// The answer of a POST whatever its status: {status, body}.
export async function apiTry(p, body, page) {
  const r = await fetch(new URL(p, stationUrl), {
    method: 'POST', headers: { 'Content-Type': 'application/json', ...(await panelHeaders(page)) },
    body: JSON.stringify(body),
  });
  return { status: r.status, body: await r.json() };
}

// A login of the page's panel over HTTP, made by the page's browser: it takes the
// renewed cookie from the answer as the page's own login does, and the page follows.
export async function loginByRequest(page, pin) {
  const r = await page.evaluate(async (body) => {
    const res = await fetch('/api/event', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
    });
    return { ok: res.ok, status: res.status, body: await res.json() };
  }, { control: 'Login', pin });
  if (!r.ok) throw new Error(`login: ${r.status} ${r.body.error}`);
  return r.body;
}

export async function controllerValues(item) {
  return (await apiGet(`/api/controller?item=${encodeURIComponent(item)}`)).values;
}

export async function setController(item, values) {
  return apiPost('/api/controller', { item, values });
}

// ---- the page ----

export const dayFraction = (h, m = 0) => (h * 60 + m) / 1440;

export function control(page, name, index = 0) {
  return page.locator(`.ctl[data-name="${name}"][data-index="${index}"]`);
}

export function footerKey(page, key) {
  return page.locator(`.footer-key[data-key="${key}"]`);
}

export function keypad(page) {
  return page.locator('.keypad[data-name="Eingabemaske"]');
}

export function parameterInput(page) {
  return page.locator('.parameters[data-name="IniEingabe"]');
}

export function dialog(page) {
  return page.locator('#dialogs .dialog');
}

// Presses the keys of a keypad: digits of a number, then named keys ('ok', 'cancel', 'clear').
export async function type(panel, ...keys) {
  for (const k of keys) {
    const list = /^\d+$/.test(k) ? [...k] : [k];
    for (const key of list) await panel.locator(`[data-keypad="${key}"]`).click();
  }
}

export async function style(locator, property) {
  return locator.evaluate((el, p) => getComputedStyle(el)[p], property);
}

export async function textOf(locator) {
  return (await locator.textContent())?.trim();
}

export const rgb = { black: 'rgb(0, 0, 0)', green: 'rgb(0, 128, 0)', brightGreen: 'rgb(0, 255, 0)',
  darkRed: 'rgb(192, 0, 0)', silver: 'rgb(192, 192, 192)', lightGreen: 'rgb(192, 255, 192)' };

// Logs in through footer key 3; the station re-creates the component, which then
// takes the controller's current plan.
export async function login(page, pin) {
  await footerKey(page, 3).click();
  const box = page.locator('#dialogs .dialog.login');
  await box.locator('[data-role="pin"]').waitFor();
  await type(box, pin, 'ok');
  await box.waitFor({ state: 'detached' });
}

// Key 11 with changes pending asks first; this answers yes.
export async function discard(page) {
  await footerKey(page, 11).click();
  const question = page.locator('#dialogs [data-role="question"]');
  await question.waitFor();
  await question.locator('[data-answer="ok"]').click();
  await question.waitFor({ state: 'detached' });
}

export function magnifier(page) {
  return page.locator('[data-role="magnifier"]');
}

// Presses a grid element as an operator does: a tap on the grid and, where that
// opens the magnifier (press areas smaller than a finger), the same element in it.
export async function press(page, name, index) {
  const lens = magnifier(page);
  const inLens = lens.locator(`[data-name="${name}"][data-index="${index}"]`);
  if (await lens.isVisible() && !(await inLens.isVisible())) await closeMagnifier(page);
  if (!(await lens.isVisible())) await control(page, name, index).click();
  if (await lens.isVisible()) await inLens.click();
}

export async function closeMagnifier(page) {
  const lens = magnifier(page);
  if (!(await lens.isVisible())) return;
  await lens.locator('[data-role="magnifier-close"]').click();
  await lens.waitFor({ state: 'hidden' });
}

// Polls until check() returns a truthy value.
export async function eventually(check, what, timeout = 5000) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    last = await check();
    if (last) return last;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}
