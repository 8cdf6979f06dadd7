'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const info = require('../..');

function meminfoKiB(key) {
  const line = fs.readFileSync('/proc/meminfo', 'utf8').split('\n').find((l) => l.startsWith(`${key}:`));
  return line === undefined ? undefined : Number(line.split(/\s+/)[1]);
}

test('getMemoryInfo reports this machine with the documented shape', () => {
  const m = info.getMemoryInfo();
  const swapKiB = meminfoKiB('SwapTotal');
  const hasSwap = Math.floor((swapKiB * 1024) / 2 ** 20) > 0;
  const keys = ['total', 'usage', 'used', 'free'];
  if (hasSwap) keys.push('swapTotal', 'swapUsed', 'swapFree', 'swapUsage');
  assert.deepEqual(Object.keys(m), keys);
  assert.equal(m.total, Math.floor((meminfoKiB('MemTotal') * 1024) / 2 ** 20));
  assert.equal(m.free, m.total - m.used);
  assert.ok(m.usage >= 0 && m.usage <= 100);
  // usage is a single-precision figure widened to double.
  assert.equal(m.usage, Math.fround(m.usage));
  if (hasSwap) assert.equal(m.swapUsed + m.swapFree, m.swapTotal);
  else assert.equal(JSON.stringify(m).includes('swap'), false);
});

test('getMemoryInfo ignores arguments', () => {
  assert.deepEqual(Object.keys(info.getMemoryInfo(1, 'x', {})), Object.keys(info.getMemoryInfo()));
});
