'use strict';
// The promises entry: the cost of its first call and its memory (in a fresh
// process each), a quick call among slow ones, the overlapping windows, many
// calls at once, fs on the libuv pool while the entry works, and the cost of
// a call over the synchronous one.
const { spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const {
  nowMs, quantile, table, startIdle, endAll,
} = require('./common');

const root = path.resolve(__dirname, '..');

const median = (values) => quantile([...values].sort((a, b) => a - b), 0.5);

async function timed(fn) {
  const start = nowMs();
  await fn();
  return nowMs() - start;
}

// The longest stretch the event loop went without turning while `work` ran
// (a setImmediate chain notes every turn), and the time `work` took.
async function loopStall(work) {
  let last = nowMs();
  let longest = 0;
  let running = true;
  const turn = () => {
    const now = nowMs();
    longest = Math.max(longest, now - last);
    last = now;
    if (running) setImmediate(turn);
  };
  setImmediate(turn);
  const start = nowMs();
  await work();
  const end = nowMs();
  running = false;
  return { longestMs: Math.max(longest, end - last), totalMs: end - start };
}

// Many results settling at once, as a busy server sees them: 1,000 calls
// each of five functions in flight with `extra` more processes on the
// machine (the script's children, so that both process trees are large).
async function settlingUnderLoad(p, extra) {
  const children = await startIdle(extra);
  try {
    // Each result is dropped once it arrives, as a server drops a response
    // it sent: the stall measured is the settling's, not a collection of
    // thousands of trees kept alive.
    const drop = () => {};
    const burst = () => Promise.all(Array.from({ length: 1000 }, () => [
      p.getMemoryInfo(), p.getHostInfo(), p.getProcessInfo(1), p.getCurrentProcessInfo(), p.getGpuInfo(),
    ].map((call) => call.then(drop))).flat());
    await burst();
    const runs = [];
    for (let i = 0; i < 3; i += 1) runs.push(await loopStall(burst));
    return { longestMs: median(runs.map((r) => r.longestMs)), totalMs: median(runs.map((r) => r.totalMs)) };
  } finally {
    await endAll(children);
  }
}

async function medianOf(runs, fn) {
  const times = [];
  for (let i = 0; i < runs; i += 1) times.push(await timed(fn));
  return median(times);
}

// A fresh node: the first call's time, and the resident memory once every
// function has run (threads started, code paged in). The same calls made
// with the synchronous module in another fresh node give what the entry
// itself adds.
function firstCallAndMemory() {
  const script = (entry) => `
    const rss = () => { globalThis.gc(); return process.memoryUsage().rss; };
    (async () => {
      const before = rss();
      const required = process.hrtime.bigint();
      const p = require(${JSON.stringify(path.join(root, entry))});
      const called = process.hrtime.bigint();
      await p.getMemoryInfo();
      const done = process.hrtime.bigint();
      const names = Object.keys(p);
      await Promise.all(names.map((n) => p[n](process.pid)));
      for (let i = 0; i < 10; i++) await Promise.all(Array.from({ length: 10 }, () => p.getDiskInfo()));
      await new Promise((resolve) => setTimeout(resolve, 50));
      console.log(JSON.stringify({
        requireMs: Number(called - required) / 1e6, firstCallMs: Number(done - called) / 1e6,
        addedBytes: rss() - before,
      }));
    })();`;
  const runs = { promises: [], index: [] };
  for (let i = 0; i < 5; i += 1) {
    for (const entry of Object.keys(runs)) {
      const r = spawnSync(process.execPath, ['--expose-gc', '-e', script(entry)], { encoding: 'utf8' });
      if (r.status !== 0) throw new Error(r.stderr);
      runs[entry].push(JSON.parse(r.stdout));
    }
  }
  const of = (entry, key) => median(runs[entry].map((r) => r[key]));
  return {
    requireMs: of('promises', 'requireMs'),
    firstCallMs: of('promises', 'firstCallMs'),
    totalBytes: of('promises', 'addedBytes'),
    syncBytes: of('index', 'addedBytes'),
  };
}

// How long terminate() takes on a Worker that loops over calls, once it is
// looping: over the promises entry it returns to its event loop between
// calls; over the synchronous functions it never does.
async function terminateLooping(entry) {
  const { Worker } = require('worker_threads');
  const call = entry === 'promises' ? 'await p' : 'p';
  const source = `
    const { parentPort } = require('worker_threads');
    const p = require(${JSON.stringify(path.join(root, entry === 'promises' ? 'promises.js' : 'index.js'))});
    let n = 0;
    (async () => {
      for (;;) {
        ${call}.getCpuInfo();
        ${call}.getMemoryInfo();
        if (++n === 2) parentPort.postMessage('looping');
      }
    })();`;
  const worker = new Worker(source, { eval: true });
  await new Promise((resolve) => worker.once('message', resolve));
  return timed(() => worker.terminate());
}

async function run() {
  const p = require('../promises');
  const info = require('..');
  const rows = [];
  const add = (what, figure, unit, target, met) => rows.push({ what, figure, unit, target, met });

  const fresh = firstCallAndMemory();
  add('first call after require (getMemoryInfo)', fresh.firstCallMs, 'ms', '<= 2 ms', fresh.firstCallMs <= 2);
  add('  (require itself)', fresh.requireMs, 'ms', '', null);
  const added = fresh.totalBytes - fresh.syncBytes;
  add('resident memory added by the entry over the same calls made synchronously', added / 2 ** 20, 'MiB',
    '<= 1 MiB', added <= 2 ** 20);
  add(`  (all of it: ${(fresh.totalBytes / 2 ** 20).toFixed(2)} MiB; synchronous module: `
    + `${(fresh.syncBytes / 2 ** 20).toFixed(2)} MiB)`, fresh.totalBytes / 2 ** 20, 'MiB', '', null);

  // A quick call while five snapshots are inside their windows.
  const quick = [];
  for (let i = 0; i < 10; i += 1) {
    const slow = Array.from({ length: 5 }, () => p.getAllSystemInfo());
    await new Promise((resolve) => setTimeout(resolve, 20));
    quick.push(await timed(() => p.getMemoryInfo()));
    await Promise.all(slow);
  }
  add('getMemoryInfo while 5 getAllSystemInfo pending', median(quick), 'ms', '<= 5 ms', median(quick) <= 5);

  const three = await medianOf(7, () => Promise.all([p.getCpuInfo(), p.getNetworkInfo(), p.getCurrentNetwork()]));
  add('Promise.all(getCpuInfo, getNetworkInfo, getCurrentNetwork)', three, 'ms', '<= 215 ms', three <= 215);
  const all = await medianOf(7, () => p.getAllSystemInfo());
  add('getAllSystemInfo (windows overlapping)', all, 'ms', '<= 230 ms', all <= 230);
  const thousand = await medianOf(5, () => Promise.all(Array.from({ length: 1000 }, () => p.getCpuInfo())));
  add('1,000 concurrent getCpuInfo, in all', thousand, 'ms', '<= 300 ms', thousand <= 300);

  // fs.promises on the libuv pool: idle, then while 16 snapshots run.
  const file = path.join(os.tmpdir(), `si-bench-${process.pid}.txt`);
  fs.writeFileSync(file, 'small\n');
  try {
    const idle = [];
    for (let i = 0; i < 300; i += 1) idle.push(await timed(() => fs.promises.readFile(file)));
    const busy = [];
    for (let round = 0; round < 3; round += 1) {
      let pending = true;
      const snapshots = Promise.all(Array.from({ length: 16 }, () => p.getAllSystemInfo()))
        .finally(() => { pending = false; });
      while (pending) busy.push(await timed(() => fs.promises.readFile(file)));
      await snapshots;
    }
    const extra = median(busy) - median(idle);
    add(`fs.promises.readFile during 16 getAllSystemInfo (idle ${median(idle).toFixed(3)} ms)`, extra,
      'ms above idle', '<= 2 ms', extra <= 2);
  } finally {
    fs.rmSync(file, { force: true });
  }

  // The JavaScript thread's cost per call, with calls in flight as a server
  // makes them (1,000 at a time; calls of one burst share one read), against
  // the synchronous call; and one call at a time, which is one thread round
  // trip, beside fs.promises.stat's own round trip on the libuv pool.
  const n = 20000;
  for (let i = 0; i < 2000; i += 1) info.getMemoryInfo();
  let start = nowMs();
  for (let i = 0; i < n; i += 1) info.getMemoryInfo();
  const syncUs = ((nowMs() - start) * 1000) / n;
  await Promise.all(Array.from({ length: 1000 }, () => p.getMemoryInfo()));
  start = nowMs();
  for (let b = 0; b < n / 1000; b += 1) await Promise.all(Array.from({ length: 1000 }, () => p.getMemoryInfo()));
  const inFlightUs = ((nowMs() - start) * 1000) / n;
  add(`getMemoryInfo per call over the synchronous ${syncUs.toFixed(1)} us (1,000 in flight)`,
    inFlightUs - syncUs, 'us', '<= 5 us', inFlightUs - syncUs <= 5);
  const seq = 2000;
  start = nowMs();
  for (let i = 0; i < seq; i += 1) await p.getMemoryInfo();
  const oneUs = ((nowMs() - start) * 1000) / seq;
  start = nowMs();
  for (let i = 0; i < seq; i += 1) await fs.promises.stat('/proc/meminfo');
  const statUs = ((nowMs() - start) * 1000) / seq;
  add(`  one at a time: getMemoryInfo (fs.promises.stat: ${statUs.toFixed(1)} us)`, oneUs, 'us', '', null);

  const ending = [];
  for (let i = 0; i < 3; i += 1) ending.push(await terminateLooping('promises'));
  const syncEnding = await terminateLooping('sync');
  add(`terminate() of a Worker looping over calls (over the synchronous ones: ${syncEnding.toFixed(0)} ms)`,
    median(ending), 'ms', '<= 50 ms', median(ending) <= 50);

  const load = await settlingUnderLoad(p, 1500);
  add(`longest event-loop stall while 5,000 calls settle, 1,500 extra processes (settled in ${
    load.totalMs.toFixed(0)} ms)`, load.longestMs, 'ms', '<= 50 ms', load.longestMs <= 50);

  console.log('\nPromises entry\n');
  console.log(table(['measure', 'figure', 'target', 'met'], rows.map((r) => [
    r.what, `${r.figure.toFixed(r.unit === 'MiB' ? 2 : r.unit.startsWith('us') ? 1 : 3)} ${r.unit}`, r.target,
    r.met === null ? '' : r.met ? 'yes' : 'NO',
  ])));
  return rows;
}

module.exports = { run, settlingUnderLoad };
