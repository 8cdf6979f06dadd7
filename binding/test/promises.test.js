'use strict';
// The promises entry: the synchronous functions' shapes and errors, calls that
// run at the same time, each from its own window, with the event loop free,
// and environments (workers, process.exit, a bundle) that end or move it.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');
const { Worker } = require('worker_threads');
const info = require('../..');
const promises = require('../../promises');
const names = require('../../lib/names');
const { byFunction } = require('./shapes');

const root = path.resolve(__dirname, '../..');

function syncOutcome(name, args) {
  try {
    return { value: info[name](...args) };
  } catch (error) {
    return { error };
  }
}

// Every function with no argument and with extra ones; getProcessInfo with
// every kind of argument the synchronous function reads or refuses.
const argumentCases = [
  ...names.flatMap((name) => [[name, []], [name, [process.pid, 'extra', {}]]]),
  ...[process.pid, 1, 0, -1, 1.9, NaN, 2 ** 32 + process.pid, 2 ** 31 - 1, '123', undefined, null, true, {},
    [1], Symbol('s'), () => 1, 10n, new Date(0)].map((arg) => ['getProcessInfo', [arg]]),
];

test('every function and argument: the same shape or the same error as the synchronous call', async () => {
  assert.deepEqual(Object.keys(promises), names);
  await Promise.all(argumentCases.map(async ([name, args]) => {
    const label = `${name}(${args.map((a) => typeof a).join(', ')})`;
    const expected = syncOutcome(name, args);
    const call = promises[name](...args);
    assert.ok(call instanceof Promise, label);
    if (expected.error) {
      await assert.rejects(call, (error) => {
        assert.ok(error instanceof Error, label);
        assert.equal(error.code, expected.error.code, label);
        assert.equal(error.message, expected.error.message, label);
        return true;
      });
      return;
    }
    const value = await call;
    if (name === 'getProcessInfo' && args[0] !== process.pid && args[0] !== 2 ** 32 + process.pid) {
      // Another process: its figures move, its keys do not.
      assert.deepEqual(Object.keys(value), Object.keys(expected.value), label);
      return;
    }
    byFunction[name](value);
    if (name === 'getGpuInfo' && value === null) assert.equal(expected.value, null, label);
    else assert.deepEqual(Object.keys(value), Object.keys(expected.value), label);
  }));
});

test('figures that do not move equal the synchronous ones', async () => {
  const [host, cpu, process_, all] = await Promise.all([
    promises.getHostInfo(), promises.getCpuInfo(), promises.getProcessInfo(1), promises.getAllSystemInfo(),
  ]);
  const syncHost = info.getHostInfo();
  for (const key of ['hostName', 'osVersion', 'kernelVersion', 'osType', 'timeZone']) {
    if (key in syncHost) assert.equal(host[key], syncHost[key], key);
  }
  assert.equal(host.bootTime.getTime(), syncHost.bootTime.getTime());
  const syncCpu = info.getCpuInfo();
  assert.equal(cpu.modelName, syncCpu.modelName);
  assert.equal(cpu.logicalCores, syncCpu.logicalCores);
  assert.equal(process_.pid, 1);
  assert.equal(all.currentProcess.pid, process.pid);
  assert.deepEqual(all.networks.map((n) => n.name), info.getNetworkInfo().map((n) => n.name));
  assert.equal(all.currentNetwork.name, info.getCurrentNetwork().name);
});

// How soon the quick call is answered among slow ones is measured in the
// benchmark (bench/promises.js): an order of settling is a race a busy
// machine can turn around.
test('quick and slow calls made together are each answered, each with its own result', async () => {
  const slow = Array.from({ length: 5 }, () => promises.getAllSystemInfo());
  const cpu = promises.getCpuInfo();
  const network = promises.getNetworkInfo();
  const memory = promises.getMemoryInfo();
  const process_ = promises.getProcessInfo(process.pid);
  byFunction.getMemoryInfo(await memory);
  assert.equal((await process_).pid, process.pid);
  const alls = await Promise.all(slow);
  for (const all of alls) byFunction.getAllSystemInfo(all);
  byFunction.getCpuInfo(await cpu);
  byFunction.getNetworkInfo(await network);
});

test('each call samples its own full window, also when it starts during another one', async () => {
  const windows = { getCpuInfo: 200, getNetworkInfo: 100, getCurrentNetwork: 100, getAllSystemInfo: 200 };
  for (const [name, ms] of Object.entries(windows)) {
    const first = promises[name]();
    await new Promise((resolve) => setTimeout(resolve, ms / 2));
    const started = performance.now();
    await promises[name]();
    const elapsed = performance.now() - started;
    assert.ok(elapsed >= ms, `${name} started during another call's window answered after ${elapsed} ms`);
    await first;
  }
});

test('timers keep firing during the windows', async () => {
  let ticks = 0;
  const timer = setInterval(() => { ticks += 1; }, 10);
  const started = Date.now();
  const all = await promises.getAllSystemInfo();
  const elapsed = Date.now() - started;
  clearInterval(timer);
  assert.ok(elapsed >= 200, `took ${elapsed} ms`);
  // A blocked loop would fire the interval once at most; how many more a
  // busy machine fits in is its own affair.
  assert.ok(ticks >= 2, `only ${ticks} ticks in ${elapsed} ms`);
  byFunction.getAllSystemInfo(all);
});

test('many concurrent calls are all answered, each with its own object', async () => {
  const cpus = await Promise.all(Array.from({ length: 1000 }, () => promises.getCpuInfo()));
  for (const cpu of cpus) byFunction.getCpuInfo(cpu);
  assert.notEqual(cpus[0], cpus[1]);
  const mixed = await Promise.all(Array.from({ length: 50 }, (_, i) => (i % 2
    ? promises.getProcessInfo(process.pid) : promises.getMemoryInfo())));
  mixed.forEach((value, i) => (i % 2 ? assert.equal(value.pid, process.pid) : byFunction.getMemoryInfo(value)));
});

function runNode(script, options = {}) {
  return spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 300000, ...options });
}

test('only a pending call keeps the process alive, and process.exit() ends it with calls pending', () => {
  const entry = JSON.stringify(path.join(root, 'promises'));
  const alone = runNode(`require(${entry}).getCpuInfo().then((c) => console.log(c.logicalCores));`);
  assert.equal(alone.error, undefined, 'the process did not end by itself');
  assert.equal(alone.status, 0, alone.stderr);
  assert.match(alone.stdout, /^\d+\n$/, 'the pending call was dropped');
  const idle = runNode(`require(${entry}); setTimeout(() => {}, 10);`);
  assert.equal(idle.status, 0, idle.stderr);
  const exiting = runNode(`const p = require(${entry});
    for (let i = 0; i < 20; i++) { p.getAllSystemInfo(); p.getCpuInfo(); p.getDiskInfo(); }
    setTimeout(() => process.exit(7), 50);`);
  assert.equal(exiting.error, undefined);
  assert.equal(exiting.status, 7, exiting.stderr);
});

// A FUSE file system whose server never answers, mounted over the PCI device
// list in a private mount namespace: the graphics read waits in the kernel
// for as long as the process lives.
function runWithStuckRead(script) {
  const mount = 'exec 3<>/dev/fuse && mount -i -t fuse -o fd=3,rootmode=40000,user_id=0,group_id=0 stuck ' +
    '/sys/bus/pci/devices && exec "$0" -e "$1"';
  return spawnSync('unshare', ['-m', '--propagation', 'private', 'sh', '-c', mount, process.execPath, script],
    { encoding: 'utf8', timeout: 300000 });
}
const canMountFuse = process.getuid?.() === 0 && fs.existsSync('/dev/fuse') &&
  fs.existsSync('/sys/bus/pci/devices');

test('a read stuck in the kernel holds back neither other calls, nor process.exit(), nor a Worker\'s end',
  { skip: !canMountFuse && 'needs root and /dev/fuse' }, () => {
    const entry = JSON.stringify(path.join(root, 'promises'));
    // More stuck reads than the module has threads (each call starts after
    // the one before began, so each is a read of its own).
    const main = runWithStuckRead(`const p = require(${entry});
      const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
      (async () => {
        for (let i = 0; i < 20; i++) {
          p.getGpuInfo().then(() => console.log('gpu answered'));
          await pause(10);
        }
        await pause(1100);
        await Promise.all([p.getMemoryInfo(), p.getCpuInfo(), require('fs').promises.readFile('/proc/self/stat')]);
        console.log('others answered');
        process.exit(5);
      })();`);
    assert.equal(main.error, undefined, 'process.exit() did not end the process, or the other calls hung');
    assert.equal(main.status, 5, main.stderr);
    assert.equal(main.stdout, 'others answered\n');
    const worker = runWithStuckRead(`const { Worker } = require('worker_threads');
      const w = new Worker('require(${entry.replace(/"/g, '\\"')}).getGpuInfo(); setInterval(() => {}, 1000);',
        { eval: true });
      setTimeout(() => w.terminate().then(() => { console.log('terminated'); process.exit(6); }), 200);`);
    assert.equal(worker.error, undefined, 'terminating the Worker or exiting hung');
    assert.equal(worker.status, 6, worker.stderr);
    assert.equal(worker.stdout, 'terminated\n');
  });

test('workers use the entry, and terminating one with calls pending leaves the rest working', async () => {
  const source = `
    const { parentPort, workerData } = require('worker_threads');
    const p = require(workerData.entry);
    const { byFunction } = require(workerData.shapes);
    Promise.all(workerData.names.map((name) => p[name](process.pid).then((v) => byFunction[name](v))))
      .then(() => parentPort.postMessage('done'));
    if (workerData.doomed) for (let i = 0; i < 200; i++) { p.getAllSystemInfo(); p.getCpuInfo(); p.getMemoryInfo(); }
  `;
  const start = (doomed) => new Worker(source, {
    eval: true,
    workerData: { entry: path.join(root, 'promises'), shapes: path.join(__dirname, 'shapes.js'), names, doomed },
  });
  const done = (w) => new Promise((resolve, reject) => {
    w.on('message', resolve);
    w.on('error', reject);
  });
  const steady = [start(false), start(false)];
  const answers = steady.map(done);
  for (let i = 0; i < 4; i++) {
    const doomed = start(true);
    await new Promise((resolve) => setTimeout(resolve, 30 + 60 * i));  // before, inside and between windows
    await doomed.terminate();
  }
  assert.deepEqual(await Promise.all(answers), ['done', 'done']);
  await Promise.all(steady.map((w) => w.terminate()));
  byFunction.getCpuInfo(await promises.getCpuInfo());
});
