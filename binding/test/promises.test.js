'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const { spawnSync } = require('child_process');
const info = require('../..');
const promises = require('../../promises');
const names = require('../../lib/names');

test('the promises entry offers the same names, each returning a promise', async () => {
  assert.deepEqual(Object.keys(promises), names);
  const m = promises.getMemoryInfo();
  assert.ok(m instanceof Promise);
  assert.deepEqual(Object.keys(await m), Object.keys(info.getMemoryInfo()));
});

test('timers keep firing while getAllSystemInfo runs on the worker', async () => {
  let ticks = 0;
  const timer = setInterval(() => { ticks += 1; }, 10);
  const started = Date.now();
  const all = await promises.getAllSystemInfo();
  const elapsed = Date.now() - started;
  clearInterval(timer);
  assert.ok(elapsed >= 400, `took ${elapsed} ms`);
  // A blocked loop would fire the interval once at most.
  assert.ok(ticks >= 10, `only ${ticks} ticks in ${elapsed} ms`);
  assert.ok(all.host.bootTime instanceof Date);
  assert.equal(all.currentProcess.pid, process.pid, 'the worker reports this process');
});

test('failures reject with the same code and message', async () => {
  for (const arg of ['123', undefined, Symbol('s'), () => 1, 10n]) {
    let expected;
    try {
      info.getProcessInfo(arg);
    } catch (error) {
      expected = error;
    }
    assert.ok(expected, 'the synchronous call throws');
    await assert.rejects(promises.getProcessInfo(arg), (error) => {
      assert.ok(error instanceof Error);
      assert.equal(error.code, expected.code);
      assert.equal(error.message, expected.message);
      return true;
    });
  }
});

test('concurrent calls are all answered', async () => {
  const calls = [];
  for (let i = 0; i < 25; i++) {
    calls.push(promises.getMemoryInfo(), promises.getProcessInfo(process.pid), promises.getHostInfo());
  }
  const results = await Promise.all(calls);
  assert.equal(results.length, 75);
  for (let i = 0; i < results.length; i += 3) {
    assert.equal(typeof results[i].total, 'number');
    assert.equal(results[i + 1].pid, process.pid);
    assert.equal(typeof results[i + 2].hostName, 'string');
  }
});

test('the worker does not keep the process alive', () => {
  const script = `require(${JSON.stringify(path.resolve(__dirname, '../../promises'))})` +
    '.getMemoryInfo().then((m) => console.log(m.total));';
  const run = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 10000 });
  assert.equal(run.error, undefined, 'the process did not exit by itself');
  assert.equal(run.status, 0, run.stderr);
  assert.match(run.stdout, /^\d+\n$/);
});
