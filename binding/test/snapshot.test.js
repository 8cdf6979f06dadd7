'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const { spawnSync } = require('child_process');
const info = require('../..');
const names = require('../../lib/names');
const { byFunction } = require('./shapes');

test('the module exports exactly the ten functions, in order, each with its name', () => {
  assert.deepEqual(Object.keys(info), names);
  for (const name of names) {
    assert.equal(typeof info[name], 'function');
    assert.equal(info[name].name, name);
  }
});

test('the shared library exports only its entry point', { skip: spawnSync('nm', ['--version']).status !== 0 }, () => {
  const addon = path.resolve(__dirname, '../../build/system_info_node.node');
  const r = spawnSync('nm', ['-D', '--defined-only', addon], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  const symbols = r.stdout.trim().split('\n').map((line) => line.split(/\s+/).pop());
  assert.deepEqual(symbols, ['napi_register_module_v1']);
});

test('getAllSystemInfo gathers every kind under eight keys', () => {
  const started = process.hrtime.bigint();
  const all = info.getAllSystemInfo('ignored', 42);
  const elapsedMs = Number(process.hrtime.bigint() - started) / 1e6;
  assert.ok(elapsedMs >= 400, `took ${elapsedMs} ms`);
  assert.deepEqual(Object.keys(all),
    ['host', 'cpu', 'memory', 'disk', 'networks', 'currentNetwork', 'currentProcess', 'gpu']);
  byFunction.getAllSystemInfo(all);
  assert.equal(all.currentProcess.pid, process.pid);

  // Each part has the shape its own function returns.
  const own = {
    host: info.getHostInfo(), cpu: info.getCpuInfo(), memory: info.getMemoryInfo(), disk: info.getDiskInfo(),
    currentNetwork: info.getCurrentNetwork(), currentProcess: info.getCurrentProcessInfo(),
  };
  const shape = (o) => Object.keys(o).filter((k) => k !== 'subList');
  for (const [key, value] of Object.entries(own)) assert.deepEqual(shape(all[key]), shape(value), key);
  assert.deepEqual(all.networks.map((n) => n.name), info.getNetworkInfo().map((n) => n.name));
  assert.deepEqual(all.gpu, info.getGpuInfo());

  // The adapter is present as null; absent optional figures are left out.
  const json = JSON.stringify(all);
  if (all.gpu === null) assert.match(json, /"gpu":null/);
  if (!('swapTotal' in all.memory)) assert.doesNotMatch(json, /swap/);
});
