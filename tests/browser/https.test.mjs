// The page loaded over HTTPS from a station of its own (a copy of the demo, a
// certificate made here by openssl, on a free loopback port): its requests go
// over HTTPS, its live screen over WSS, and every answer carries HSTS.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import * as h from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const stationBin = process.env.CORVEL_HMI ?? '';

// Starts the station on the project; resolves with its https URL.
function startStation(project, log) {
  const station = spawn(stationBin, ['--project', project, '--port', '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
  station.stderr.on('data', (d) => log.push(String(d)));
  const url = new Promise((resolve, reject) => {
    let out = '';
    station.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/open (https:\/\/\S+) in a browser/);
      if (m) resolve(m[1]);
    });
    station.on('exit', (code) => reject(new Error(`the station ended with ${code}: ${log.join('')}`)));
  });
  return { station, url };
}

test('over HTTPS the page takes its screen over WSS', { skip: !stationBin && 'CORVEL_HMI names no station' }, async () => {
  const work = mkdtempSync(path.join(os.tmpdir(), 'corvel-https-'));
  const project = path.join(work, 'project');
  cpSync(path.join(here, '..', '..', 'demo'), project, { recursive: true });
  const presets = path.join(project, 'Corvel/Corvel.mdb');
  rmSync(presets, { force: true });
  execFileSync('sqlite3', [presets], { input: readFileSync(path.join(here, '..', '..', 'persistence/sql/preset_defs.sql')) });
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=localhost',
    '-addext', 'subjectAltName=IP:127.0.0.1,DNS:localhost',
    '-keyout', path.join(project, 'host/station.key'), '-out', path.join(project, 'host/station.pem')], { stdio: 'ignore' });
  const settingsFile = path.join(project, 'host/station.json');
  const settings = JSON.parse(readFileSync(settingsFile, 'utf8'));
  settings.tls = { certificate: 'host/station.pem', key: 'host/station.key' };
  writeFileSync(settingsFile, JSON.stringify(settings, null, 2));

  const log = [];
  const { station, url } = startStation(project, log);
  let browser;
  try {
    const base = await url;
    browser = await chromium.launch({ executablePath: h.chromiumPath(), headless: true,
      args: ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'] });
    // The test's own certificate: this browser only is told to take it.
    const context = await browser.newContext({ viewport: { width: 1280, height: 1024 }, ignoreHTTPSErrors: true });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    const sockets = [];
    page.on('websocket', (ws) => sockets.push(ws.url()));
    const first = await page.goto(base);
    assert.match(first.headers()['strict-transport-security'] ?? '', /^max-age=\d+/);
    await page.waitForSelector('body[data-ready="true"]');
    assert.deepEqual(sockets, [new URL('/ws', base).href.replace(/^https:/, 'wss:')]);
    assert.ok(await h.control(page, 'Stunden', 6).isVisible());
    await h.shot(page, '30-https');
    assert.deepEqual(errors, []);
  } finally {
    await browser?.close();
    station.kill('SIGTERM');
    await new Promise((resolve) => (station.exitCode !== null ? resolve() : station.on('exit', resolve)));
    rmSync(work, { recursive: true, force: true });
  }
});
