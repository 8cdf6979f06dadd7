'use strict';
// Our collectors against Debian's prometheus-node-exporter on the same
// fixture trees: each case below system_info_core/test/fixtures/exporter/ is
// a machine in miniature (proc/, sys/, root/, udev/, textfile/, any of them)
// with a `collectors` file naming what to run. Both read it through their
// --path.* roots; every family must match in name, help, type, label sets
// and values, but for each server's reports on itself.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const http = require('http');
const { spawn } = require('child_process');
const { freePort } = require('../../bench/metrics');
const metrics = require('../../lib/metrics');
const { buildFixtureTree } = require('../../bench/fixture_tree');

const root = path.resolve(__dirname, '../..');
const casesDir = path.join(root, 'system_info_core', 'test', 'fixtures', 'exporter');

// Families that describe the serving program, not the machine.
const OWN = /^(go_|process_|promhttp_|node_exporter_build_info$)/;
// Figures of this machine's clocks that move between the two reads.
const MOVING = /^node_(scrape_collector_duration_seconds|time_seconds|timex_(offset_seconds|frequency_adjustment_ratio|maxerror_seconds|estimated_error_seconds))$/;

function parseExposition(text) {
  const families = new Map();
  let current = null;
  for (const line of text.split('\n')) {
    const m = /^# (HELP|TYPE) (\S+) ?(.*)$/.exec(line);
    if (m) {
      if (!families.has(m[2])) families.set(m[2], { samples: [] });
      current = families.get(m[2]);
      current[m[1].toLowerCase()] = m[3];
      continue;
    }
    const s = /^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? (\S+)$/.exec(line);
    if (!s) continue;
    const labels = {};
    for (const l of (s[2] ?? '').matchAll(/([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"/g)) labels[l[1]] = l[2];
    const key = `${s[1]}${JSON.stringify(Object.entries(labels).sort())}`;
    (current ?? { samples: [] }).samples.push({ key, value: Number(s[3]) });
  }
  return families;
}

function get(port) {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port, path: '/metrics', agent: false }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve({ status: res.statusCode, body }));
    }).on('error', reject);
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A root the case leaves out is an empty directory (the exporter will not
// start without its procfs and sysfs).
let empty = null;
function rootOf(dir, name) {
  const p = path.join(dir, name);
  if (fs.existsSync(p)) return p;
  if (empty === null) empty = fs.mkdtempSync(path.join(require('os').tmpdir(), 'exporter-empty-'));
  return empty;
}

function caseOptions(dir, collectors) {
  const textfile = path.join(dir, 'textfile');
  return {
    procfs: rootOf(dir, 'proc'), sysfs: rootOf(dir, 'sys'), rootfs: rootOf(dir, 'root'), udevData: rootOf(dir, 'udev'),
    collectors: { disableDefaults: true, enable: collectors },
    ...(fs.existsSync(textfile) ? { textfile: { directory: textfile } } : {}),
  };
}

// The node exporter's text for the case, from a run of its own on 127.0.0.1.
async function exporterText(options, collectors) {
  const port = await freePort();
  const args = [`--web.listen-address=127.0.0.1:${port}`, '--collector.disable-defaults',
    ...collectors.map((c) => `--collector.${c}`),
    // On a tree of its own the exporter reads <procfs>/net/dev only without netlink; ours always does there.
    ...(collectors.includes('netdev') ? ['--no-collector.netdev.netlink'] : []), `--path.procfs=${options.procfs}`, `--path.sysfs=${options.sysfs}`,
    `--path.rootfs=${options.rootfs}`, `--path.udev.data=${options.udevData}`,
    ...(options.textfile ? [`--collector.textfile.directory=${options.textfile.directory}`] : [])];
  const child = spawn('prometheus-node-exporter', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  child.stderr.on('data', (d) => { log += d; });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.once('error', () => {});
  try {
    for (let i = 0; ; i++) {
      try {
        const r = await get(port);
        if (r.status === 200) return { text: r.body, log };
      } catch (error) {
        if (child.exitCode !== null || i > 100) throw new Error(`node exporter did not answer: ${error.message}\n${log}`);
      }
      await sleep(100);
    }
  } finally {
    if (child.exitCode === null && child.pid !== undefined) process.kill(child.pid, 'SIGTERM');
    await exited;
  }
}

const cases = fs.existsSync(casesDir)
  ? fs.readdirSync(casesDir).filter((name) => fs.existsSync(path.join(casesDir, name, 'collectors'))).sort()
  : [];

test('there are exporter comparison cases', () => assert.ok(cases.length > 0));
test.after(() => { if (empty !== null) fs.rmSync(empty, { recursive: true, force: true }); });

// Families whose values move between the two reads (the free space of the
// disk a fixture directory stands on), listed in a case's `moving` file:
// compared within 5 %.
function movingOf(dir) {
  const file = path.join(dir, 'moving');
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split(/\s+/).filter(Boolean) : [];
}

// Every family of both expositions alike, but each server's reports on
// itself; ours as each of `reads` gives it.
async function assertAgree(options, collectors, moving = new Set(), reads = [metrics.prometheus]) {
  const theirs = parseExposition((await exporterText(options, collectors)).text);
  let count = 0;
  for (const read of reads) count = agree(parseExposition(await read(options)), theirs, moving);
  return count;
}

function agree(mine, theirs, moving) {
  const names = (m) => [...m.keys()].filter((n) => !OWN.test(n)).sort();
  assert.deepEqual(names(mine), names(theirs), 'the same families');
  for (const family of names(theirs)) {
    const a = mine.get(family);
    const b = theirs.get(family);
    assert.equal(a.help, b.help, `${family} help`);
    assert.equal(a.type, b.type, `${family} type`);
    const keys = (f) => f.samples.map((s) => s.key).sort();
    assert.deepEqual(keys(a), keys(b), `${family} series`);
    if (MOVING.test(family)) continue;
    const values = new Map(b.samples.map((s) => [s.key, s.value]));
    for (const s of a.samples) {
      const other = values.get(s.key);
      // The exporter prints %g-style floats (17 significant digits at most).
      const tolerance = moving.has(family) ? 0.05 : 1e-12;
      const same = Object.is(s.value, other) || Math.abs(s.value - other) <= tolerance * Math.max(1, Math.abs(other));
      assert.ok(same, `${family} ${s.key}: ours ${s.value}, the exporter's ${other}`);
    }
  }
  return names(theirs).length;
}

for (const name of cases) {
  test(`the node exporter and ours agree on the ${name} fixture, family by family`, { timeout: 60000 }, async () => {
    const dir = path.join(casesDir, name);
    const collectors = fs.readFileSync(path.join(dir, 'collectors'), 'utf8').split(/\s+/).filter(Boolean);
    await assertAgree(caseOptions(dir, collectors), collectors, new Set(movingOf(dir)));
  });
}

// All cases in one tree, every collector at once: what one scrape of a
// machine with all of it gives.
test('the node exporter and ours agree on the merged tree of every case', { timeout: 60000 }, async () => {
  const dir = fs.mkdtempSync(path.join(require('os').tmpdir(), 'exporter-merged-'));
  try {
    const { options, collectors } = buildFixtureTree(dir);
    const moving = new Set(cases.flatMap((name) => movingOf(path.join(casesDir, name))));
    // The promise's read comes in parts side by side, split evenly first,
    // then by the first read's times: each gives the same text.
    const count = await assertAgree({ ...options, collectors: { disableDefaults: true, enable: collectors } }, collectors,
      moving, [metrics.prometheus, metrics.prometheusAsync, metrics.prometheusAsync]);
    assert.ok(count > collectors.length, `${count} families`);
    // In the same order, line for line, as one read gives it.
    const steady = (text) => text.split('\n').filter((line) => {
      const name = /^(?:# (?:HELP|TYPE) )?([^\s{]+)/.exec(line)?.[1] ?? '';
      return !OWN.test(name) && !MOVING.test(name) && !moving.has(name);
    });
    const opts = { ...options, collectors: { disableDefaults: true, enable: collectors } };
    assert.deepEqual(steady(await metrics.prometheusAsync(opts)), steady(metrics.prometheus(opts)));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
