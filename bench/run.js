'use strict';
// The benchmark suite: time per call of every function beside psutil doing
// the same job and the nearest call of Node's own `os` module (all measured in
// the same run, so the ratios hold while the machine's speed drifts), the
// scaling of the process and disk calls with the processes the bench starts
// itself, and resident memory over many calls beside a bare node. Writes
// bench/results.json.
//
// Usage: node bench/run.js [calls] [scaling] [memory] [network] [cpu] [floors] [metrics] [promises] [stuck] [windows] [--extra=2000] [--memory-calls=10000]
// With no section named, all of them run but windows (the Windows modules under
// Wine, bench/windows.js), which runs only when named.
const fs = require('fs');
const os = require('os');
const path = require('path');
const v8 = require('v8');
const vm = require('vm');
const { execFileSync } = require('child_process');
const {
  timeCalls, processCount, countTree, startIdle, endAll, fmtMs, table,
} = require('./common');

let info;
try {
  info = require('..');
} catch (error) {
  console.error(`The add-on is not built (${error.message}); run npm ci or npm install first.`);
  process.exit(1);
}

// A collection between memory readings, so that garbage still waiting to be
// swept does not count as growth.
v8.setFlagsFromString('--expose-gc');
const gc = vm.runInNewContext('gc');
v8.setFlagsFromString('--no-expose-gc');

const argv = process.argv.slice(2);
const option = (name, fallback) => {
  const found = argv.find((a) => a.startsWith(`--${name}=`));
  return found ? Number(found.split('=')[1]) : fallback;
};
const named = argv.filter((a) => !a.startsWith('--'));
const sections = named.length ? named
  : ['calls', 'scaling', 'memory', 'network', 'cpu', 'floors', 'metrics', 'promises', 'stuck'];
const extra = option('extra', 2000);
const memoryCalls = option('memory-calls', 10000);

// Each function with its fixed wait, the closest `os` (or other built-in)
// call, and its target. `wait` is what the function sleeps by definition.
const CASES = [
  {
    name: 'getCpuInfo', fn: () => info.getCpuInfo(), waitMs: 200,
    ref: ['os.cpus()', () => os.cpus()],
    target: { text: '<= 1 ms beyond the wait', check: (r) => r.beyondMs <= 1 },
  },
  {
    name: 'getGpuInfo', fn: () => info.getGpuInfo(), waitMs: 0,
    target: { text: '<= 1 ms', check: (r) => r.medianMs <= 1 },
  },
  {
    name: 'getDiskInfo', fn: () => info.getDiskInfo(), waitMs: 0,
    ref: ["fs.statfsSync('/')", () => fs.statfsSync('/')],
    target: { text: '<= 25 us/process + volumes (see scaling)', check: null },
  },
  {
    name: 'getHostInfo', fn: () => info.getHostInfo(), waitMs: 0,
    ref: ['os.hostname()+release()+uptime()', () => [os.hostname(), os.release(), os.uptime()]],
    target: { text: '<= 0.1 ms', check: (r) => r.medianMs <= 0.1 },
  },
  {
    name: 'getMemoryInfo', fn: () => info.getMemoryInfo(), waitMs: 0,
    ref: ['os.totalmem()+os.freemem()', () => os.totalmem() + os.freemem()],
    target: { text: '<= 2 x os', check: (r) => r.ratio <= 2 },
  },
  {
    name: 'getNetworkInfo', fn: () => info.getNetworkInfo(), waitMs: 100,
    ref: ['os.networkInterfaces()', () => os.networkInterfaces()],
    target: { text: '<= 0.3 ms beyond the wait', check: (r) => r.beyondMs <= 0.3 },
  },
  {
    name: 'getProcessInfo(1)', fn: () => info.getProcessInfo(1), waitMs: 0,
    target: { text: '<= 20 us/process', check: (r) => r.perProcessUs <= 20 },
  },
  {
    name: 'getAllSystemInfo', fn: () => info.getAllSystemInfo(), waitMs: 400,
    target: { text: '<= 15 ms beyond the waits', check: (r) => r.beyondMs <= 15 },
  },
  {
    name: 'getCurrentNetwork', fn: () => info.getCurrentNetwork(), waitMs: 100,
    ref: ['os.networkInterfaces()', () => os.networkInterfaces()],
    target: { text: '<= 0.3 ms beyond the wait', check: (r) => r.beyondMs <= 0.3 },
  },
  {
    name: 'getCurrentProcessInfo', fn: () => info.getCurrentProcessInfo(), waitMs: 0,
    target: { text: '<= 0.3 ms', check: (r) => r.medianMs <= 0.3 },
  },
];

// getCurrentProcessInfo timed in a process of its own with a handful of
// descendants, so that the idle processes this script starts (its own
// children) are other processes to it, not its subtree.
function timeCurrentElsewhere() {
  const script = `
    const { spawn } = require('child_process');
    const { timeCalls } = require(${JSON.stringify(path.join(__dirname, 'common'))});
    const info = require(${JSON.stringify(path.join(__dirname, '..'))});
    const kids = [0, 1, 2].map(() => spawn('sleep', ['60'], { stdio: 'ignore' }));
    const t = timeCalls(() => info.getCurrentProcessInfo(), { minCalls: 20, maxCalls: 2000, budgetMs: 1500 });
    const descendants = (info.getCurrentProcessInfo().subList || []).length;
    for (const k of kids) k.kill();
    console.log(JSON.stringify({ medianMs: t.medianMs, descendants }));`;
  const out = require('child_process').execFileSync(process.execPath, ['-e', script], { encoding: 'utf8' });
  return JSON.parse(out).medianMs;
}

function budgetFor(waitMs) {
  // Waiting calls: enough samples for a p90 without minutes of sleeping.
  if (waitMs >= 400) return { minCalls: 10, maxCalls: 10, warmup: 1 };
  if (waitMs >= 200) return { minCalls: 15, maxCalls: 15, warmup: 1 };
  if (waitMs > 0) return { minCalls: 25, maxCalls: 25, warmup: 2 };
  return { minCalls: 50, maxCalls: 20000, budgetMs: 1500 };
}

// psutil doing each function's job, timed in a Python of its own (Debian's
// python3-psutil); null where no Python with psutil is installed.
function psutilPeers(names) {
  for (const python of ['/usr/bin/python3', 'python3']) {
    try {
      return JSON.parse(execFileSync(python, [path.join(__dirname, 'peers.py'), ...names],
        { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }));
    } catch {
      // No such Python, or no psutil in it.
    }
  }
  return null;
}


function runCalls() {
  const processes = processCount();
  const rows = [];
  const peers = psutilPeers(CASES.map((c) => c.name).filter((n) => n !== 'getGpuInfo'));
  for (const c of CASES) {
    const own = timeCalls(c.fn, budgetFor(c.waitMs));
    const row = {
      name: c.name, calls: own.calls, medianMs: own.medianMs, p90Ms: own.p90Ms,
      beyondMs: c.waitMs ? own.medianMs - c.waitMs : null,
      beyondP90Ms: c.waitMs ? own.p90Ms - c.waitMs : null,
      processes,
    };
    row.perProcessUs = (own.medianMs * 1000) / processes;
    if (c.ref) {
      const ref = timeCalls(c.ref[1], { minCalls: 200, maxCalls: 200000, budgetMs: 300 });
      row.ref = { name: c.ref[0], medianMs: ref.medianMs, p90Ms: ref.p90Ms };
      row.ratio = (row.beyondMs ?? row.medianMs) / ref.medianMs;
    }
    const peer = peers && peers.cases[c.name];
    if (peer) {
      // Like for like: beyond the same wait, where the job has one.
      row.psutil = { medianMs: peer.medianMs, beyondMs: c.waitMs ? peer.medianMs - c.waitMs : null };
      row.psutilRatio = (row.beyondMs ?? row.medianMs) / (row.psutil.beyondMs ?? row.psutil.medianMs);
    }
    if (c.target) {
      row.target = c.target.text;
      row.met = c.target.check ? c.target.check(row) : null;
    }
    rows.push(row);
  }
  const verdict = (r) => {
    if (r.met === true) return 'yes';
    if (r.met === false) return 'NO';
    return r.target ? 'see scaling' : '-';
  };
  console.log(`\nCalls (${processes} processes on the machine; medians, and beyond the wait where there is one)\n`);
  console.log(table(
    ['function', 'calls', 'median', 'p90', 'beyond wait (median / p90)', 'psutil', 'x psutil', 'os equivalent',
      'os median', 'x os', 'target', 'met'],
    rows.map((r) => [
      r.name, r.calls, fmtMs(r.medianMs), fmtMs(r.p90Ms),
      r.beyondMs === null ? '-' : `${fmtMs(r.beyondMs)} / ${fmtMs(r.beyondP90Ms)}`,
      r.psutil ? fmtMs(r.psutil.beyondMs ?? r.psutil.medianMs) : '-', r.psutil ? `${r.psutilRatio.toFixed(2)} x` : '-',
      r.ref ? r.ref.name : '-', r.ref ? fmtMs(r.ref.medianMs) : '-', r.ref ? `${r.ratio.toFixed(2)} x` : '-',
      r.target ?? '-', verdict(r),
    ]),
  ));
  console.log(peers ? `\npsutil ${peers.psutil} (Python ${peers.python}) did each job in the same run (bench/peers.py).`
    : '\npsutil is not installed (Debian: apt-get install python3-psutil): no psutil column.');
  return { processes, rows, psutil: peers && { version: peers.psutil, python: peers.python } };
}

async function runScaling() {
  // getProcessInfo(1) is the full scan; getCurrentProcessInfo with three
  // descendants walks its own subtree; here, with every idle process as its
  // child, it is a subtree of most of the table and must fall back to the scan.
  const measured = [
    ['getProcessInfo(1)', () => info.getProcessInfo(1)],
    ['getCurrentProcessInfo, 3 descendants', null],
    ['getCurrentProcessInfo, extra as children', () => info.getCurrentProcessInfo()],
    ['getDiskInfo', () => info.getDiskInfo()],
  ];
  const sample = (label, added) => {
    const processes = processCount();
    const row = { label, added, processes, inTree: countTree(info.getProcessInfo(1)), times: {} };
    for (const [name, fn] of measured) {
      row.times[name] = fn ? timeCalls(fn, { minCalls: 20, maxCalls: 200, budgetMs: 1500 }).medianMs
        : timeCurrentElsewhere();
    }
    return row;
  };
  const rows = [sample('own', 0)];
  const children = [];
  try {
    for (const target of [Math.round(extra / 2), extra]) {
      children.push(...await startIdle(target - children.length));
      // Let the new processes finish starting so that they are idle.
      await new Promise((resolve) => setTimeout(resolve, 1000));
      rows.push(sample(`+${target}`, children.length));
    }
  } finally {
    await endAll(children);
  }

  // Per added process: only the processes started here count, so that the
  // machine's own coming and going does not move the slope.
  console.log(`\nScaling (idle processes started and ended here by their ids; "per added" counts only those)\n`);
  const header = ['processes', 'under pid 1'];
  for (const [name] of measured) header.push(`${name}`, 'us/process');
  console.log(table(header, rows.map((r) => {
    const cells = [`${r.processes} (${r.label})`, r.inTree];
    for (const [name] of measured) cells.push(fmtMs(r.times[name]), ((r.times[name] * 1000) / r.processes).toFixed(1));
    return cells;
  })));

  const steps = [];
  for (let i = 1; i < rows.length; i += 1) {
    const a = rows[i - 1];
    const b = rows[i];
    // The table's size at each row: the processes the bench found at its
    // start, plus those it added.
    const size = (r) => rows[0].processes + r.added;
    const step = { from: a.label, to: b.label, countRatio: size(b) / size(a), timeRatio: {}, slopeUs: {} };
    for (const [name] of measured) {
      step.timeRatio[name] = b.times[name] / a.times[name];
      step.slopeUs[name] = ((b.times[name] - a.times[name]) * 1000) / (b.added - a.added);
    }
    steps.push(step);
  }
  console.log('');
  console.log(table(
    ['step', 'processes x', ...measured.map(([n]) => `${n} time x`), ...measured.map(([n]) => `${n} us/added`)],
    steps.map((s) => [
      `${s.from} -> ${s.to}`, s.countRatio.toFixed(2),
      ...measured.map(([n]) => s.timeRatio[n].toFixed(2)), ...measured.map(([n]) => s.slopeUs[n].toFixed(1)),
    ]),
  ));

  // Doubling: judged on the last step, where both sides are mostly the same
  // idle processes.
  const last = steps[steps.length - 1];
  const largest = rows[rows.length - 1];
  const verdicts = {
    processLinear: last.timeRatio['getProcessInfo(1)'] <= last.countRatio,
    processPerProcess: (largest.times['getProcessInfo(1)'] * 1000) / largest.processes <= 20,
    diskPerProcess: last.slopeUs.getDiskInfo <= 25,
  };
  console.log(`\ngetProcessInfo(1): ${verdicts.processPerProcess ? 'met' : 'NOT met'} <= 20 us/process at `
    + `${largest.processes} processes; doubling ${verdicts.processLinear ? 'at most' : 'MORE than'} doubles the time`);
  console.log(`getDiskInfo: ${last.slopeUs.getDiskInfo.toFixed(1)} us per added process for its two refreshes `
    + `(${verdicts.diskPerProcess ? 'met' : 'NOT met'} <= 25 us)`);
  const walked = rows.map((r) => r.times['getCurrentProcessInfo, 3 descendants']);
  verdicts.currentWalk = Math.max(...walked) <= 0.3;
  console.log(`getCurrentProcessInfo with 3 descendants: ${walked.map(fmtMs).join(', ')} `
    + `(${verdicts.currentWalk ? 'met' : 'NOT met'} <= 0.3 ms at every size)`);
  return { rows, steps, verdicts };
}

// The resident set of a node that did nothing else, and of one that only
// loaded the add-on: the baseline of the memory table.
function nodeBaselines() {
  const script = (body) => `${body}; const v8 = require('v8'); const vm = require('vm');
    v8.setFlagsFromString('--expose-gc'); vm.runInNewContext('gc')();
    console.log(process.memoryUsage().rss)`;
  const rss = (body) => Number(execFileSync(process.execPath, ['-e', script(body)], { encoding: 'utf8' }));
  return { bareBytes: rss(''), loadedBytes: rss(`require(${JSON.stringify(path.join(__dirname, '..'))})`) };
}

function runMemory() {
  const cases = CASES.filter((c) => c.waitMs === 0);
  const rows = [];
  const baseline = nodeBaselines();
  for (const c of cases) {
    for (let i = 0; i < 200; i += 1) c.fn();
    gc();
    const before = process.memoryUsage().rss;
    const began = Date.now();
    for (let i = 0; i < memoryCalls; i += 1) c.fn();
    gc();
    const after = process.memoryUsage().rss;
    rows.push({ name: c.name, calls: memoryCalls, beforeBytes: before, afterBytes: after, seconds: (Date.now() - began) / 1000 });
  }
  const mib = (b) => (b / 2 ** 20).toFixed(1);
  console.log(`\nMemory (resident set, after a collection; a bare node: ${mib(baseline.bareBytes)} MiB, `
    + `with the add-on loaded: ${mib(baseline.loadedBytes)} MiB)\n`);
  console.log(table(['function', 'calls', 'rss before MiB', 'rss after MiB', 'change MiB', 'after - bare node MiB'],
    rows.map((r) => [r.name, r.calls, mib(r.beforeBytes), mib(r.afterBytes), mib(r.afterBytes - r.beforeBytes),
      mib(r.afterBytes - baseline.bareBytes)])));
  return { baseline, rows };
}

// The network calls beyond their wait, here and in network namespaces of the
// bench's own holding `count` dummy (or ifb) interfaces (each with an IPv4 address)
// beside their loopback. The timing runs in a child entered into the
// namespace, which is deleted afterwards.
const NETWORK_SIZES = [100, 500];

function timeNetworkCalls() {
  const budget = { minCalls: 15, maxCalls: 15, warmup: 2 };
  const row = { interfaces: info.getNetworkInfo().length };
  for (const [name, fn] of [['getNetworkInfo', info.getNetworkInfo], ['getCurrentNetwork', info.getCurrentNetwork]]) {
    const t = timeCalls(fn, budget);
    row[name] = { beyondMs: t.medianMs - 100, beyondP90Ms: t.p90Ms - 100 };
  }
  return row;
}

function inNamespaceWithDummies(count) {
  const ns = `sysinfo-bench-${process.pid}-${count}`;
  execFileSync('ip', ['netns', 'add', ns]);
  try {
    // Kernels built without the dummy driver still have ifb, an equally idle
    // device.
    const kind = ['dummy', 'ifb'].find((type) => {
      try {
        execFileSync('ip', ['-n', ns, 'link', 'add', 'probe0', 'type', type], { stdio: 'ignore' });
        execFileSync('ip', ['-n', ns, 'link', 'del', 'probe0']);
        return true;
      } catch {
        return false;
      }
    }) ?? 'dummy';
    const commands = ['link set lo up'];
    for (let i = 0; i < count; i += 1) {
      commands.push(`link add d${i} type ${kind}`, `addr add 10.${(i >> 8) & 255}.${i & 255}.1/24 dev d${i}`,
        `link set d${i} up`);
    }
    execFileSync('ip', ['-n', ns, '-batch', '-'], { input: `${commands.join('\n')}\n` });
    const out = execFileSync('ip', ['netns', 'exec', ns, process.execPath, __filename, '--network-child'],
      { encoding: 'utf8' });
    return JSON.parse(out);
  } finally {
    execFileSync('ip', ['netns', 'del', ns]);
  }
}

// What a bare 100 ms wait of this thread overshoots by: the part of "beyond
// the wait" that is the machine's timer, not the collection.
function sleepOvershootMs() {
  const cell = new Int32Array(new SharedArrayBuffer(4));
  return timeCalls(() => Atomics.wait(cell, 0, 0, 100), { minCalls: 15, maxCalls: 15, warmup: 1 }).medianMs - 100;
}

function runNetwork() {
  const overshootMs = sleepOvershootMs();
  const rows = [{ label: 'own', ...timeNetworkCalls() }];
  let skipped = null;
  try {
    for (const count of NETWORK_SIZES) rows.push({ label: `netns, ${count} dummies`, ...inNamespaceWithDummies(count) });
  } catch (error) {
    skipped = `network namespaces not available (${error.message.split('\n')[0]}); run as root`;
  }
  console.log('\nNetwork calls beyond the 100 ms wait, by interface count\n');
  console.log(table(['interfaces', 'getNetworkInfo (median / p90)', 'getCurrentNetwork (median / p90)', 'per interface'],
    rows.map((r) => [
      `${r.interfaces} (${r.label})`,
      `${fmtMs(r.getNetworkInfo.beyondMs)} / ${fmtMs(r.getNetworkInfo.beyondP90Ms)}`,
      `${fmtMs(r.getCurrentNetwork.beyondMs)} / ${fmtMs(r.getCurrentNetwork.beyondP90Ms)}`,
      `${((r.getNetworkInfo.beyondMs * 1000) / r.interfaces).toFixed(1)} us`,
    ])));
  console.log(`\nA bare 100 ms wait of this thread overshoots by ${fmtMs(overshootMs)} (median) on this machine.`);
  if (skipped) console.log(`\n${skipped}`);
  const own = rows[0];
  const verdicts = { ownMet: own.getNetworkInfo.beyondMs <= 0.3 && own.getCurrentNetwork.beyondMs <= 0.3 };
  if (rows.length > 2) {
    const [a, b] = [rows[rows.length - 2], rows[rows.length - 1]];
    // Linear: the time per added interface stays what it was for the first ones.
    verdicts.timeRatio = b.getNetworkInfo.beyondMs / a.getNetworkInfo.beyondMs;
    verdicts.countRatio = b.interfaces / a.interfaces;
    verdicts.linear = verdicts.timeRatio <= verdicts.countRatio * 1.25;
  }
  console.log(`\n${own.interfaces} interfaces: ${verdicts.ownMet ? 'met' : 'NOT met'} <= 0.3 ms beyond the wait`
    + (verdicts.linear === undefined ? '' : `; ${verdicts.countRatio.toFixed(2)} x the interfaces took `
      + `${verdicts.timeRatio.toFixed(2)} x the time (${verdicts.linear ? 'linear' : 'NOT linear'})`));
  return { rows, verdicts, skipped, sleepOvershootMs: overshootMs };
}

// getCpuInfo beside its floor: a C program (bench/proc_stat_window.c, built
// here) that reads /proc/stat, sleeps 200 ms and reads it again. Both run in
// turns in the same run, so a drifting machine moves both alike.
function runCpuFloor() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sysinfo-bench-cpu-'));
  try {
    const program = path.join(dir, 'proc_stat_window');
    try {
      execFileSync(process.env.CC || 'cc', ['-O2', '-o', program, path.join(__dirname, 'proc_stat_window.c')],
        { stdio: 'pipe' });
    } catch (error) {
      const skipped = `no C compiler for the reference program (${error.message.split('\n')[0]})`;
      console.log(`\n${skipped}`);
      return { skipped };
    }
    const addon = [];
    const floor = [];
    info.getCpuInfo();
    for (let round = 0; round < 4; round += 1) {
      for (let i = 0; i < 5; i += 1) {
        const start = process.hrtime.bigint();
        info.getCpuInfo();
        addon.push(Number(process.hrtime.bigint() - start) / 1e6 - 200);
      }
      const out = execFileSync(program, ['5'], { encoding: 'utf8' });
      for (const line of out.trim().split('\n')) floor.push(Number(line) - 200);
    }
    const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    const p90 = (xs) => [...xs].sort((a, b) => a - b)[Math.ceil(xs.length * 0.9) - 1];
    const result = {
      getCpuInfo: { beyondMs: median(addon), beyondP90Ms: p90(addon), calls: addon.length },
      floor: { beyondMs: median(floor), beyondP90Ms: p90(floor), windows: floor.length },
    };
    result.differenceMs = result.getCpuInfo.beyondMs - result.floor.beyondMs;
    result.met = result.differenceMs <= 0.25;
    console.log('\nProcessor call beside its floor (beyond the 200 ms wait)\n');
    console.log(table(['call', 'runs', 'median', 'p90'], [
      ['getCpuInfo()', addon.length, fmtMs(result.getCpuInfo.beyondMs), fmtMs(result.getCpuInfo.beyondP90Ms)],
      ['C: /proc/stat, 200 ms, /proc/stat', floor.length, fmtMs(result.floor.beyondMs),
        fmtMs(result.floor.beyondP90Ms)],
    ]));
    const side = result.differenceMs >= 0 ? 'above' : 'below';
    console.log(`\ngetCpuInfo is ${fmtMs(Math.abs(result.differenceMs))} ${side} the C program (target: at most 250 us `
      + `above: ${result.met ? 'met' : 'NOT met'})`);
    return result;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// The host and process calls beside their floors: bench/floors.c doing each
// job's reads for the same figures in plain C, psutil doing the job, and for
// getHostInfo Node's `os`. The sides take turns, round by round, and each
// ratio is the median of the rounds' ratios, so a machine whose load drifts
// moves both sides of a round alike. getCurrentProcessInfo runs in a node of
// its own with three children, the floor walking that node's subtree. The
// narrow floors leave out statm (see bench/floors.c): what the calls would
// cost if stat's rss were the resident set statm gives.
const FLOOR_ROUNDS = 7;
const FLOOR_JOBS = [
  { name: 'getHostInfo', fn: () => info.getHostInfo(), floor: ['host'], calls: 2000,
    ref: () => [os.hostname(), os.release(), os.uptime()], target: { floor: null, psutil: 0.7, ref: 2.5 } },
  { name: 'getCurrentProcessInfo', floor: ['current'], narrow: ['current-stat'], calls: 300, target: { floor: 3.5 } },
  { name: 'getProcessInfo(1)', fn: () => info.getProcessInfo(1), floor: ['table'], narrow: ['table-stat'], calls: 15,
    target: { floor: 1.4 } },
  { name: 'getDiskInfo', fn: () => info.getDiskInfo(), floor: ['disk'], calls: 15, target: { floor: 1.6 } },
];

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function loadavg() {
  return fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
}

function psutilMedian(name, calls) {
  for (const python of ['/usr/bin/python3', 'python3']) {
    try {
      const out = execFileSync(python, [path.join(__dirname, 'peers.py'), name, `--calls=${calls}`],
        { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
      return JSON.parse(out).cases[name].medianMs;
    } catch {
      // No such Python, or no psutil in it.
    }
  }
  return null;
}

// The rounds of getCurrentProcessInfo, in a node with three `sleep` children.
function currentRounds(program, calls) {
  const script = `
    const { spawn, execFileSync } = require('child_process');
    const { timeCalls } = require(${JSON.stringify(path.join(__dirname, 'common'))});
    const info = require(${JSON.stringify(path.join(__dirname, '..'))});
    const kids = [0, 1, 2].map(() => spawn('sleep', ['600'], { stdio: 'ignore' }));
    setTimeout(() => {
      const rounds = [];
      for (let r = 0; r < ${FLOOR_ROUNDS}; r += 1) {
        const own = timeCalls(() => info.getCurrentProcessInfo(), { minCalls: ${calls}, maxCalls: ${calls} }).medianMs;
        const floor = Number(execFileSync(${JSON.stringify(program)}, ['current', String(process.pid), '${calls}'],
          { encoding: 'utf8' }));
        const narrow = Number(execFileSync(${JSON.stringify(program)}, ['current-stat', String(process.pid), '${calls}'],
          { encoding: 'utf8' }));
        rounds.push({ own, floor, narrow });
      }
      const descendants = (info.getCurrentProcessInfo().subList || []).length;
      for (const k of kids) k.kill();
      console.log(JSON.stringify({ rounds, descendants }));
    }, 300);`;
  return JSON.parse(execFileSync(process.execPath, ['-e', script], { encoding: 'utf8' }));
}

function floorRounds(program, job, extraArgs) {
  const rounds = [];
  for (let r = 0; r < FLOOR_ROUNDS; r += 1) {
    const round = {};
    round.own = timeCalls(job.fn, { minCalls: job.calls, maxCalls: job.calls }).medianMs;
    round.floor = Number(execFileSync(program, [...job.floor, String(job.calls), ...extraArgs], { encoding: 'utf8' }));
    if (job.narrow) round.narrow = Number(execFileSync(program, [...job.narrow, String(job.calls)], { encoding: 'utf8' }));
    if (job.ref) round.ref = timeCalls(job.ref, { minCalls: job.calls * 10, maxCalls: job.calls * 10 }).medianMs;
    rounds.push(round);
  }
  return rounds;
}

async function runFloors() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sysinfo-bench-floors-'));
  const children = [];
  try {
    const program = path.join(dir, 'floors');
    try {
      execFileSync(process.env.CC || 'cc', ['-O2', '-o', program, path.join(__dirname, 'floors.c')], { stdio: 'pipe' });
    } catch (error) {
      const skipped = `no C compiler for the floors (${error.message.split('\n')[0]})`;
      console.log(`\n${skipped}`);
      return { skipped };
    }
    const mounts = info.getDiskInfo().disks.map((d) => d.mount);
    const measure = (label) => {
      const rows = [];
      for (const job of FLOOR_JOBS) {
        if (label !== 'own' && (job.name === 'getHostInfo' || job.name === 'getCurrentProcessInfo')) continue;
        const load = { before: loadavg() };
        let rounds;
        let descendants;
        if (job.name === 'getCurrentProcessInfo') {
          ({ rounds, descendants } = currentRounds(program, job.calls));
        } else {
          rounds = floorRounds(program, job, job.name === 'getDiskInfo' ? mounts : []);
        }
        // psutil in turns with the add-on as well, a round each.
        const psutilRatios = [];
        let psutilMs = [];
        for (let r = 0; r < FLOOR_ROUNDS && label === 'own'; r += 1) {
          const peer = psutilMedian(job.name, Math.min(job.calls, 200));
          if (peer === null) break;
          const own = job.fn ? timeCalls(job.fn, { minCalls: job.calls, maxCalls: job.calls }).medianMs : rounds[r].own;
          psutilMs.push(peer);
          psutilRatios.push(own / peer);
        }
        load.after = loadavg();
        const row = {
          name: job.name, label, processes: processCount(), descendants, load,
          ownMs: median(rounds.map((r) => r.own)), floorMs: median(rounds.map((r) => r.floor)),
          floorRatio: median(rounds.map((r) => r.own / r.floor)),
          rounds,
        };
        if (job.narrow) {
          row.narrowMs = median(rounds.map((r) => r.narrow));
          row.narrowRatio = median(rounds.map((r) => r.own / r.narrow));
        }
        if (job.ref) {
          row.refMs = median(rounds.map((r) => r.ref));
          row.refRatio = median(rounds.map((r) => r.own / r.ref));
        }
        if (psutilRatios.length) {
          row.psutilMs = median(psutilMs);
          row.psutilRatio = median(psutilRatios);
        }
        const t = job.target;
        row.met = (t.floor == null || row.floorRatio <= t.floor) && (t.psutil == null || row.psutilRatio <= t.psutil)
          && (t.ref == null || row.refRatio <= t.ref);
        row.target = [t.floor != null && `<= ${t.floor} x floor`, t.psutil != null && `<= ${t.psutil} x psutil`,
          t.ref != null && `<= ${t.ref} x os`].filter(Boolean).join(', ');
        rows.push(row);
      }
      return rows;
    };
    const rows = measure('own');
    // The per-process cost: with many idle processes the table's reads are
    // nearly all of either side's time.
    children.push(...await startIdle(extra));
    await new Promise((resolve) => setTimeout(resolve, 1000));
    rows.push(...measure(`+${extra}`));
    await endAll(children.splice(0));

    console.log(`\nHost and process calls beside their floors (C doing the same reads: bench/floors.c), `
      + `medians of ${FLOOR_ROUNDS} rounds' ratios, sides taking turns\n`);
    console.log(table(
      ['call', 'processes', 'load (1, 5, 15 min) before / after', 'median', 'C floor', 'x floor', 'C without statm',
        'x that', 'psutil',
        'x psutil', 'os', 'x os', 'target', 'met'],
      rows.map((r) => [
        r.name + (r.descendants !== undefined ? ` (${r.descendants} children)` : ''), `${r.processes} (${r.label})`,
        `${r.load.before} / ${r.load.after}`, fmtMs(r.ownMs), fmtMs(r.floorMs), `${r.floorRatio.toFixed(2)} x`,
        r.narrowMs === undefined ? '-' : fmtMs(r.narrowMs), r.narrowRatio === undefined ? '-' : `${r.narrowRatio.toFixed(2)} x`,
        r.psutilMs === undefined ? '-' : fmtMs(r.psutilMs), r.psutilRatio === undefined ? '-' : `${r.psutilRatio.toFixed(2)} x`,
        r.refMs === undefined ? '-' : fmtMs(r.refMs), r.refRatio === undefined ? '-' : `${r.refRatio.toFixed(2)} x`,
        r.target, r.met ? 'yes' : 'NO',
      ]),
    ));
    return { rounds: FLOOR_ROUNDS, rows };
  } finally {
    await endAll(children);
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

async function main() {
  if (argv.includes('--network-child')) {
    process.stdout.write(JSON.stringify(timeNetworkCalls()));
    return;
  }
  const machine = {
    cpu: os.cpus()[0]?.model ?? 'unknown', cores: os.availableParallelism?.() ?? os.cpus().length,
    memoryBytes: os.totalmem(), kernel: os.release(), node: process.version, arch: process.arch,
  };
  console.log(`${machine.cpu}, ${machine.cores} cores, ${(machine.memoryBytes / 2 ** 30).toFixed(1)} GiB, `
    + `Linux ${machine.kernel}, Node.js ${machine.node}`);
  const results = { date: new Date().toISOString(), machine };
  if (sections.includes('calls')) results.calls = runCalls();
  if (sections.includes('scaling')) results.scaling = await runScaling();
  if (sections.includes('memory')) results.memory = runMemory();
  if (sections.includes('network')) results.network = runNetwork();
  if (sections.includes('cpu')) results.cpu = runCpuFloor();
  if (sections.includes('floors')) results.floors = await runFloors();
  if (sections.includes('metrics')) results.metrics = await require('./metrics').run();
  if (sections.includes('promises')) results.promises = await require('./promises').run();
  if (sections.includes('stuck')) results.stuck = require('./stuck').run();
  if (sections.includes('windows')) results.windows = require('./windows').run([]);
  const out = path.join(__dirname, 'results.json');
  fs.writeFileSync(out, `${JSON.stringify(results, null, 2)}\n`);
  console.log(`\nWrote ${path.relative(process.cwd(), out)}`);
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
