// The overview across stations: two stations of the test's own on a broker of
// its own (corvel-test-servers); each overview shows the other's machines, each
// card naming the station that serves it, and a tap opens that station's page.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chromium } from 'playwright-core';
import * as h from './harness.mjs';

// The broker: lives while its standard input stays open.
async function broker() {
  const bin = process.env.CORVEL_TEST_SERVERS ?? '';
  if (!bin) throw new Error('CORVEL_TEST_SERVERS names no program');
  const servers = spawn(bin, ['mosquitto'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const ended = new Promise((resolve) => servers.on('exit', resolve));
  const url = await new Promise((resolve, reject) => {
    let out = '';
    servers.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/^mosquitto (\S+) \d+$/m);
      if (m && /^ready$/m.test(out)) resolve(m[1]);
    });
    servers.on('exit', (code) => reject(new Error(`corvel-test-servers ended with ${code}: ${out}`)));
  });
  return { url, stop: async () => { servers.stdin.end(); await ended; } };
}

test('each station\'s overview shows the other\'s machines, and a tap opens that station', async () => {
  const plant = await broker();
  const onPlant = (station) => ({ settings: { station, mqtt: { url: plant.url, plant: `werk_${process.pid}` } } });
  const stations = [];
  let browser;
  try {
    stations.push(await h.ownStation(onPlant('hall-a')), await h.ownStation(onPlant('hall-b')));
    const [a, b] = stations;
    browser = await chromium.launch({ executablePath: h.chromiumPath(), headless: true,
      args: ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'] });
    const page = await (await browser.newContext({ viewport: { width: 1280, height: 1024 } })).newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(new URL('/plant', a.url).href);
    const own = page.locator('.machine:not(.other)');
    const other = page.locator('.machine.other[data-station="hall-b"]');
    await other.nth(2).waitFor();
    assert.equal(await own.count(), 3);
    assert.equal(await other.count(), 3);
    assert.equal(await h.textOf(other.first().locator('[data-role="station"]')), 'Station hall-b');
    assert.match(await h.textOf(other.first().locator('.machine-name')), /Presse1/);
    assert.equal(await other.first().locator('[data-role="print"]').count(), 0, 'printed at its own station');
    await h.shot(page, '40-plant-across-stations');

    // hall-b stops: its machines stay, marked offline.
    await b.stop();
    stations.pop();
    await h.eventually(async () => (await h.textOf(other.first().locator('[data-role="station"]'))).includes('offline'),
      'hall-b offline');

    // A tap on another station's machine opens that station's page.
    const c = await h.ownStation(onPlant('hall-c'));
    stations.push(c);
    const third = page.locator('.machine.other[data-station="hall-c"]');
    await third.first().waitFor();
    await third.first().click();
    await page.waitForURL(c.url);
    assert.deepEqual(errors, []);
  } finally {
    await browser?.close();
    for (const s of stations) await s.stop();
    await plant.stop();
  }
});
