'use strict';
// Whatever a caller passes: the documented result or error, never a crash.
const test = require('node:test');
const assert = require('node:assert/strict');
const info = require('../..');
const names = require('../../lib/names');
const { byFunction } = require('./shapes');

test('getProcessInfo reads numbers as unsigned 32-bit ids', () => {
  const cases = [
    [-1, 4294967295], [1.9, 1], [-0, 0], [NaN, 0], [Infinity, 0], [-Infinity, 0],
    [2 ** 32, 0], [2 ** 32 + 1, 1], [-(2 ** 32) + 1, 1], [4294967295.5, 4294967295], [Number.MAX_VALUE, 0],
  ];
  for (const [arg, pid] of cases) {
    const p = info.getProcessInfo(arg);
    assert.equal(p.pid, pid, `getProcessInfo(${arg})`);
    byFunction.getProcessInfo(p);
  }
  const placeholder = info.getProcessInfo(-1);
  assert.deepEqual(placeholder, { pid: 4294967295, name: 'Unknown', startTime: 0, runTime: 0, usedMemory: 0 });
  assert.equal(info.getProcessInfo(1, 'ignored').pid, 1);
});

test('getProcessInfo rejects every other value kind, naming its type', () => {
  const cases = [
    [[], 'Undefined'], [[undefined], 'Undefined'], [[null], 'Null'], [[true], 'Boolean'], [['123'], 'String'],
    [[Symbol('x')], 'Symbol'], [[{}], 'Object'], [[[1]], 'Object'], [[new Number(1)], 'Object'],
    [[() => 1], 'Function'], [[10n], 'Unknown'], [[new Date(0)], 'Object'],
  ];
  for (const [args, type] of cases) {
    assert.throws(() => info.getProcessInfo(...args), (error) => {
      assert.ok(error instanceof Error);
      assert.equal(error.code, 'NumberExpected');
      assert.equal(error.message, `Failed to convert a JavaScript value of type \`${type}\` into a native unsigned 32-bit integer`);
      return true;
    }, type);
  }
});

test('the other functions ignore any arguments', () => {
  const odd = [Symbol('s'), 10n, null, { valueOf() { throw new Error('never read'); } }, () => 1, -1, NaN];
  for (const name of names.filter((n) => !['getProcessInfo', 'getCpuInfo', 'getAllSystemInfo',
    'getNetworkInfo', 'getCurrentNetwork'].includes(n))) {
    byFunction[name](info[name](...odd));
  }
  // The waiting functions once each.
  for (const name of ['getCpuInfo', 'getNetworkInfo', 'getCurrentNetwork', 'getAllSystemInfo']) {
    byFunction[name](info[name](...odd));
  }
});
