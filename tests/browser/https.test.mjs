// The page loaded over HTTPS from a station of its own (a copy of the demo, a
// certificate made here by openssl, on a free loopback port): its requests go
// over HTTPS, its live screen over WSS, and every answer carries HSTS.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { chromium } from 'playwright-core';
import * as h from './harness.mjs';

const stationBin = process.env.CORVEL_HMI ?? '';

test('over HTTPS the page takes its screen over WSS', { skip: !stationBin && 'CORVEL_HMI names no station' }, async () => {
  // A certificate made here: the station serves HTTPS and WSS only.
  const makeCertificate = (project) => execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2',
    '-subj', '/CN=localhost', '-addext', 'subjectAltName=IP:127.0.0.1,DNS:localhost',
    '-keyout', path.join(project, 'host/station.key'), '-out', path.join(project, 'host/station.pem')], { stdio: 'ignore' });
  const station = await h.ownStation({
    settings: { tls: { certificate: 'host/station.pem', key: 'host/station.key' } }, prepare: makeCertificate,
  });
  let browser;
  try {
    const base = station.url;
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
    // Over TLS the panel cookie is one only a secure page of this host can set.
    const cookie = (await context.cookies()).find((c) => c.name === '__Host-corvel_panel');
    assert.ok(cookie?.secure && cookie.httpOnly && cookie.path === '/', JSON.stringify(await context.cookies()));
    await h.shot(page, '30-https');
    assert.deepEqual(errors, []);
  } finally {
    await browser?.close();
    await station.stop();
  }
});
