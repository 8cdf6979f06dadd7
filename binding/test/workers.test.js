'use strict';
// Many JavaScript environments use the module at once: every result stays
// well-formed, and a worker terminated mid-call leaves the others working.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const { spawnSync } = require('child_process');
const { Worker } = require('worker_threads');
const { byFunction } = require('./shapes');
const names = require('../../lib/names');

const workerSource = `
const { parentPort, workerData } = require('worker_threads');
const info = require(workerData.module);
const { byFunction } = require(workerData.shapes);
let calls = 0;
for (let round = 0; round < workerData.rounds; round++) {
  for (const name of workerData.names) {
    const result = name === 'getProcessInfo' ? info[name](1) : info[name]();
    byFunction[name](result);
    calls++;
  }
}
parentPort.postMessage(calls);
`;

function startWorker(rounds, fnNames = names) {
  return new Worker(workerSource, {
    eval: true,
    workerData: {
      module: path.resolve(__dirname, '../..'),
      shapes: path.resolve(__dirname, 'shapes.js'),
      rounds,
      names: fnNames,
    },
  });
}

function finished(worker) {
  return new Promise((resolve, reject) => {
    let calls = 0;
    worker.on('message', (n) => { calls = n; });
    worker.on('error', reject);
    worker.on('exit', (code) => (code === 0 ? resolve(calls) : reject(new Error(`worker exit ${code}`))));
  });
}

test('eight workers and the main thread call every function at once', { timeout: 120000 }, async () => {
  const workers = Array.from({ length: 8 }, () => finished(startWorker(3)));
  // The main thread takes part with the functions that do not wait.
  const info = require('../..');
  let mainCalls = 0;
  const until = Date.now() + 1500;
  while (Date.now() < until) {
    for (const name of ['getMemoryInfo', 'getHostInfo', 'getProcessInfo', 'getGpuInfo', 'getDiskInfo']) {
      byFunction[name](name === 'getProcessInfo' ? info[name](1) : info[name]());
      mainCalls++;
    }
    await new Promise((resolve) => setImmediate(resolve));
  }
  const counts = await Promise.all(workers);
  assert.deepEqual(counts, Array(8).fill(3 * names.length));
  assert.ok(mainCalls > 0);
});

test('terminating a worker inside a waiting call leaves the process healthy', { timeout: 60000 }, async () => {
  const steady = finished(startWorker(2, ['getMemoryInfo', 'getCpuInfo', 'getProcessInfo']));
  for (const fn of ['getCpuInfo', 'getAllSystemInfo']) {
    const victim = startWorker(50, [fn]);
    const exited = new Promise((resolve) => victim.on('exit', resolve));
    victim.on('error', () => {});
    await new Promise((resolve) => setTimeout(resolve, 150));  // inside its first wait
    await victim.terminate();
    await exited;
  }
  assert.equal(await steady, 6);
  const info = require('../..');
  byFunction.getCpuInfo(info.getCpuInfo());
});

// A Worker looping over the promises entry returns to its event loop between
// calls, so terminate() and process.exit() from another thread end it at once
// (a loop over synchronous calls of any add-on leaves them waiting).
const loopSource = `
const { parentPort, workerData } = require('worker_threads');
const p = require(workerData.promises);
let rounds = 0;
(async () => {
  for (;;) {
    await Promise.all([p.getCpuInfo(), p.getMemoryInfo(), p.getProcessInfo(1), p.getAllSystemInfo()]);
    if (++rounds === 2) parentPort.postMessage('looping');
  }
})();
`;
const promisesEntry = path.resolve(__dirname, '../../promises.js');

test('a Worker looping over the promises entry ends when terminated', { timeout: 120000 }, async () => {
  const worker = new Worker(loopSource, { eval: true, workerData: { promises: promisesEntry } });
  await new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  const exited = new Promise((resolve) => worker.once('exit', resolve));
  assert.equal(await worker.terminate(), 1);
  assert.equal(await exited, 1);
});

test('process.exit() on the main thread ends a process whose Worker loops over the promises entry',
  { timeout: 120000 }, () => {
    const script = `
      const { Worker } = require('worker_threads');
      const worker = new Worker(${JSON.stringify(loopSource)}, { eval: true,
        workerData: { promises: ${JSON.stringify(promisesEntry)} } });
      worker.once('message', () => process.exit(3));`;
    // The limit only ends a process that hangs.
    const r = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 100000, killSignal: 'SIGKILL' });
    assert.equal(r.signal, null, 'the process did not end');
    assert.equal(r.status, 3, r.stderr);
  });
