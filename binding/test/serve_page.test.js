'use strict';
// The page at `/` of `system-info serve`, in a real headless Chromium: behind
// the same authentication as the metrics, its charts draw and update from
// them, and it asks no other host for anything. One screenshot is kept in
// the system's temporary directory (its path is printed).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const bcrypt = require('bcryptjs');
const { startServe, request } = require('./serve_helpers');
const { launch, chromiumPath } = require('./cdp');

const SCREENSHOT_DIR = path.join(os.tmpdir(), 'system-info-serve-page');

async function stop(server) {
  if (server.child.exitCode === null && server.child.signalCode === null) process.kill(server.child.pid, 'SIGTERM');
  return server.exited;
}

// The state of the page and of each canvas: points drawn, and pixels in a
// series colour (saturated, unlike the grey grid and labels).
const PROBE = `JSON.stringify({
  samples: Number(document.documentElement.dataset.samples || 0),
  error: document.documentElement.dataset.error || null,
  charts: [...document.querySelectorAll('canvas')].map((c) => {
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let coloured = 0;
    for (let i = 0; i < d.length; i += 4) {
      if (d[i + 3] > 128 && Math.max(d[i], d[i + 1], d[i + 2]) - Math.min(d[i], d[i + 1], d[i + 2]) > 60) coloured += 1;
    }
    return { id: c.id, points: Number(c.dataset.points || 0), coloured };
  }),
})`;

test('serve: the page at / charts the machine from the metrics in a real browser', {
  skip: chromiumPath() === null && 'needs chromium', timeout: 180000,
}, async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'serve-page-'));
  let server = null;
  let browser = null;
  try {
    fs.writeFileSync(path.join(dir, 'web.yml'), `basic_auth_users:\n  prom: ${bcrypt.hashSync('page secret', 4)}\n`);
    server = startServe(['--listen', '127.0.0.1:0', '--web.config.file', path.join(dir, 'web.yml')]);
    const port = await server.listening;
    const origin = `http://127.0.0.1:${port}`;
    assert.equal((await request(port, { path: '/' })).status, 401, 'the page asks for credentials as the metrics do');

    browser = await launch();
    const requested = [];
    browser.on('Network.requestWillBeSent', ({ request: r }) => requested.push(r.url));
    const problems = [];
    browser.on('Runtime.exceptionThrown', ({ exceptionDetails }) => problems.push(exceptionDetails.text));
    browser.on('Log.entryAdded', ({ entry }) => { if (entry.level === 'error') problems.push(entry.text); });
    await browser.send('Network.enable');
    await browser.send('Runtime.enable');
    await browser.send('Log.enable');
    await browser.send('Page.enable');
    await browser.send('Network.setExtraHTTPHeaders',
      { headers: { Authorization: `Basic ${Buffer.from('prom:page secret').toString('base64')}` } });
    const documentStatus = new Promise((resolve) => browser.on('Network.responseReceived', ({ type, response }) => {
      if (type === 'Document') resolve(response.status);
    }));
    await browser.send('Page.navigate', { url: `${origin}/?every=1` });
    assert.equal(await documentStatus, 200, 'the page is there');

    const probe = async () => JSON.parse((await browser.send('Runtime.evaluate', { expression: PROBE, returnByValue: true })).result.value ?? '{}');
    // Waits (without a time limit of its own: the test's bounds it) for the
    // page to reach a state.
    const reach = async (wanted) => {
      for (;;) {
        const state = await probe().catch(() => null);
        if (state && wanted(state)) return state;
        await new Promise((resolve) => setTimeout(resolve, 250));
      }
    };
    // Rates need two reads; the charts of rates draw from the third.
    const first = await reach((s) => s.samples >= 3);
    assert.equal(first.error, null);
    assert.deepEqual(first.charts.map((c) => c.id), ['cpu', 'memory', 'space', 'disk', 'net']);
    for (const chart of first.charts) {
      assert.ok(chart.points >= 2, `${chart.id}: ${chart.points} points drawn`);
      assert.ok(chart.coloured > 0, `${chart.id}: a line drawn on the canvas`);
    }
    // It updates: more reads, more points on every chart.
    const later = await reach((s) => s.samples >= first.samples + 2);
    later.charts.forEach((chart, i) => assert.ok(chart.points > first.charts[i].points, `${chart.id} updated`));

    fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
    const shot = path.join(SCREENSHOT_DIR, 'page.png');
    const { data } = await browser.send('Page.captureScreenshot', { format: 'png' });
    fs.writeFileSync(shot, Buffer.from(data, 'base64'));
    t.diagnostic(`screenshot: ${shot}`);

    assert.deepEqual(problems, [], 'no script error or refused load in the page');
    const elsewhere = requested.filter((url) => !url.startsWith(`${origin}/`) && !url.startsWith('data:'));
    assert.deepEqual(elsewhere, [], 'the page asked no other host');
    assert.ok(requested.includes(`${origin}/metrics`), requested.join(' '));
  } finally {
    if (browser) await browser.stop();
    if (server) await stop(server);
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
