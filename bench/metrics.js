'use strict';
// The metrics section of bench/run.js: the cost of one scrape (read,
// families, exposition text), and over HTTP from `system-info serve` (a
// process of its own) beside the Prometheus node exporter when it is
// installed (started on 127.0.0.1 and stopped by its id), the two scraped in
// turn.
const http = require('http');
const net = require('net');
const { spawn } = require('child_process');
const { timeCalls, fmtMs, table } = require('./common');

const TARGET_MS = 2;
// A whole HTTP scrape against the node exporter's, scraped in the same run.
const TARGET_RATIO = 0.5;

function nowMs() {
  return Number(process.hrtime.bigint()) / 1e6;
}

function get(port, keep = false) {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port, path: '/metrics', agent: false }, (res) => {
      let bytes = 0;
      const chunks = [];
      res.on('data', (d) => {
        bytes += d.length;
        if (keep) chunks.push(d);
      });
      res.on('end', () => {
        if (res.statusCode !== 200) reject(new Error(`HTTP ${res.statusCode}`));
        else resolve(keep ? Buffer.concat(chunks).toString('utf8') : bytes);
      });
    }).on('error', reject);
  });
}

// The families of an exposition but the node exporter's reports on itself.
function familyCount(text) {
  return text.split('\n').filter((l) => l.startsWith('# TYPE ') &&
    !/^# TYPE (go_|promhttp_|node_scrape_|node_exporter_|node_textfile_)/.test(l)).length;
}

// Scrapes of each server in turn, each timed on its own: a spell of the
// machine being slower falls on both alike, not on whichever ran then.
// [{ name, port }] in, the same with each one's figures out.
async function sideBySide(servers, calls) {
  for (const { port } of servers) for (let i = 0; i < 5; i += 1) await get(port);
  const samples = servers.map(() => []);
  const bytes = servers.map(() => 0);
  for (let i = 0; i < calls; i += 1) {
    // Which goes first changes every round.
    for (let k = 0; k < servers.length; k += 1) {
      const n = (i + k) % servers.length;
      const start = nowMs();
      bytes[n] = await get(servers[n].port);
      samples[n].push(nowMs() - start);
    }
  }
  return servers.map(({ name }, n) => {
    const sorted = samples[n].sort((a, b) => a - b);
    return { name, calls, bytes: bytes[n], medianMs: sorted[Math.floor(calls / 2)], p90Ms: sorted[Math.ceil(calls * 0.9) - 1] };
  });
}


function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// A server in a process of its own on a free port of 127.0.0.1, started as
// `command` with `args` and the listen flag: the node exporter, or
// `system-info serve` (so that neither shares a thread with the client that
// times it). Null when it does not start.
async function startChild(command, args) {
  const port = await freePort();
  const child = spawn(command[0], [...command.slice(1), `--web.listen-address=127.0.0.1:${port}`, ...args],
    { stdio: 'ignore' });
  const started = await new Promise((resolve) => {
    child.once('error', () => resolve(false));
    const poll = async (left) => {
      try {
        await get(port);
        resolve(true);
      } catch {
        if (left === 0) resolve(false);
        else setTimeout(() => poll(left - 1), 100);
      }
    };
    poll(50);
  });
  const exited = new Promise((resolve) => {
    if (child.exitCode !== null || child.pid === undefined) resolve();
    else child.once('exit', resolve);
  });
  const stop = async () => {
    if (child.pid !== undefined && child.exitCode === null) process.kill(child.pid, 'SIGTERM');
    await exited;
  };
  if (!started) {
    await stop();
    return null;
  }
  return { port, stop, families: familyCount(await get(port, true)) };
}

// The node exporter (null when it is not installed), and our serve, each
// with `args` added.
const startExporter = (args = []) => startChild(['prometheus-node-exporter'], args);
const startServe = (args = []) => startChild([process.execPath, require('path').join(__dirname, '..', 'bin', 'system-info.js'), 'serve'], args);

const SLOW_HEADS = 2000;

// `count` connections each holding an unfinished request head.
async function slowHeads(port, count) {
  const net = require('net');
  const sockets = [];
  for (let i = 0; i < count; i += 1) {
    sockets.push(await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1', () => {
        socket.write('GET /metrics HTTP/1.1\r\nHost: bench\r\n');
        resolve(socket);
      });
      socket.on('error', () => resolve(socket));
    }));
  }
  return sockets;
}

// The batch callback registerInstruments gives a meter, called as a
// collection calls it, with a result that keeps nothing: the read and the
// observations of every instrument, without an SDK's aggregation.
function instrumentsCallback() {
  let callback = null;
  const instrument = () => ({});
  const meter = { createObservableCounter: instrument, createObservableUpDownCounter: instrument,
    createObservableGauge: instrument, addBatchObservableCallback: (cb) => { callback = cb; },
    removeBatchObservableCallback() {} };
  require('../lib/metrics_otel').registerInstruments(meter);
  let points = 0;
  const result = { observe() { points += 1; } };
  callback(result);
  const perCollection = points;
  return { collect: () => callback(result), points: perCollection };
}

// The flags of a read of `tree` (bench/fixture_tree.js) by its collectors,
// for serve and the exporter; the exporter reads <procfs>/net/dev only when
// told not to ask netlink, as serve does for any procfs but /proc.
function treeArgs({ options, collectors }) {
  return ['--collector.disable-defaults', ...collectors.map((c) => `--collector.${c}`),
    `--path.procfs=${options.procfs}`, `--path.sysfs=${options.sysfs}`, `--path.rootfs=${options.rootfs}`,
    `--path.udev.data=${options.udevData}`, `--collector.textfile.directory=${options.textfile.directory}`];
}
const exporterTreeArgs = (tree) => [...treeArgs(tree), '--no-collector.netdev.netlink'];

// One scrape of a fixture tree with every collector present, ours beside
// the node exporter's on the same tree.
async function treeScrapes() {
  const fs = require('fs');
  const os = require('os');
  const path = require('path');
  const { buildFixtureTree } = require('./fixture_tree');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bench-tree-'));
  try {
    const tree = buildFixtureTree(dir);
    const serve = await startServe(treeArgs(tree));
    if (serve === null) throw new Error('system-info serve did not start on the fixture tree');
    const out = { collectors: tree.collectors.length, scrapes: [] };
    const exporter = await startExporter(exporterTreeArgs(tree));
    try {
      out.families = serve.families;
      const servers = [{ name: 'system-info serve, fixture tree', port: serve.port }];
      if (exporter !== null) {
        out.exporterFamilies = exporter.families;
        servers.push({ name: 'prometheus-node-exporter, fixture tree', port: exporter.port });
      }
      out.scrapes.push(...await sideBySide(servers, 300));
    } finally {
      await serve.stop();
      if (exporter !== null) await exporter.stop();
    }
    return out;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

async function run() {
  const { readSnapshot, familiesFrom, exposition } = require('../lib/metrics');
  const { start } = require('../lib/serve');
  const budget = { minCalls: 200, maxCalls: 20000, budgetMs: 1500 };
  const snapshot = readSnapshot();
  const families = familiesFrom(snapshot);
  const rows = [
    ['native read (readSnapshot)', timeCalls(() => readSnapshot(), budget)],
    ['families from a read', timeCalls(() => familiesFrom(snapshot), budget)],
    ['exposition text of families', timeCalls(() => exposition(families), budget)],
    ['prometheus() (all of a scrape)', timeCalls(() => exposition(familiesFrom(readSnapshot())), budget)],
  ].map(([name, r]) => ({ name, ...r }));
  // Not part of a default scrape: the collectors the exporter leaves off by
  // default and cpu.info, which the OpenTelemetry instruments ask for.
  const asked = {
    processes: { collectors: { enable: ['processes'] } },
    tcpstat: { collectors: { enable: ['tcpstat'] } },
    'cpu.info': { cpu: { info: true } },
    'all three': { collectors: { enable: ['processes', 'tcpstat'] }, cpu: { info: true } },
  };
  const otel = instrumentsCallback();
  const extras = [
    ...Object.entries(asked).map(([name, options]) => [`native read with ${name}`, timeCalls(() => readSnapshot(options), budget)]),
    [`OpenTelemetry collection (read, ${otel.points} points)`, timeCalls(otel.collect, budget)],
  ].map(([name, r]) => ({ name, ...r }));

  const scrapes = [];
  const serve = await startServe();
  if (serve === null) throw new Error('system-info serve did not start');
  const exporter = await startExporter();
  try {
    const servers = [{ name: 'system-info serve', port: serve.port }];
    if (exporter !== null) servers.push({ name: 'prometheus-node-exporter', port: exporter.port });
    scrapes.push(...await sideBySide(servers, 300));
  } finally {
    await serve.stop();
    if (exporter !== null) await exporter.stop();
  }
  // Clients that open a connection, send half a head and wait: past the
  // connection limit the oldest make room for the scraper (in this process,
  // where the connections can be counted).
  const server = await start({ host: '127.0.0.1', port: 0 });
  try {
    const port = server.address().port;
    const heads = await slowHeads(port, SLOW_HEADS);
    try {
      scrapes.push(...await sideBySide([{ name: `system-info serve in this process, ${SLOW_HEADS} slow heads open`, port }],
        100));
    } finally {
      for (const socket of heads) socket.destroy();
    }
  } finally {
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
  }

  const tree = await treeScrapes();

  const scrape = rows[rows.length - 1];
  const met = scrape.medianMs <= TARGET_MS && scrape.p90Ms <= TARGET_MS;
  console.log(`\nMetrics (${families.length} families, ${families.reduce((n, f) => n + f.samples.length, 0)} series)\n`);
  console.log(table(['step', 'calls', 'median', 'p90'], rows.map((r) => [r.name, r.calls, fmtMs(r.medianMs), fmtMs(r.p90Ms)])));
  console.log('');
  console.log(table(['OpenTelemetry', 'calls', 'median', 'p90'], extras.map((r) => [r.name, r.calls, fmtMs(r.medianMs), fmtMs(r.p90Ms)])));
  console.log('');
  console.log(table(['GET /metrics over HTTP', 'scrapes', 'bytes', 'median', 'p90'],
    scrapes.map((s) => [s.name, s.calls, s.bytes, fmtMs(s.medianMs), fmtMs(s.p90Ms)])));
  let ratio = null;
  if (exporter === null) {
    console.log('(prometheus-node-exporter is not installed: no reference scrape)');
  } else {
    const reference = scrapes.find((s) => s.name === 'prometheus-node-exporter');
    ratio = scrapes[0].medianMs / reference.medianMs;
    const p90Ratio = scrapes[0].p90Ms / reference.p90Ms;
    console.log(`\nscrape beside the node exporter: ${ratio.toFixed(2)} x (p90 ${p90Ratio.toFixed(2)} x), ` +
      `${ratio <= TARGET_RATIO ? 'met' : 'NOT met'} <= ${TARGET_RATIO} x; ` +
      `${families.length} families beside its ${exporter.families}`);
  }
  console.log(`prometheus(): ${met ? 'met' : 'NOT met'} <= ${TARGET_MS} ms per scrape (median and p90)`);

  console.log(`\nA fixture tree with every collector present (${tree.collectors} collectors, bench/fixture_tree.js)\n`);
  console.log(table(['GET /metrics over HTTP', 'scrapes', 'bytes', 'median', 'p90'],
    tree.scrapes.map((s) => [s.name, s.calls, s.bytes, fmtMs(s.medianMs), fmtMs(s.p90Ms)])));
  let treeRatio = null;
  if (tree.scrapes.length === 2) {
    treeRatio = tree.scrapes[0].medianMs / tree.scrapes[1].medianMs;
    console.log(`\nfixture tree beside the node exporter: ${treeRatio.toFixed(2)} x ` +
      `(p90 ${(tree.scrapes[0].p90Ms / tree.scrapes[1].p90Ms).toFixed(2)} x), ` +
      `${treeRatio <= TARGET_RATIO ? 'met' : 'NOT met'} <= ${TARGET_RATIO} x; ` +
      `${tree.families} families beside its ${tree.exporterFamilies}`);
  }
  return { rows, extras, scrapes, targetMs: TARGET_MS, met, ratio, targetRatio: TARGET_RATIO, tree, treeRatio };
}

module.exports = { run, freePort };
