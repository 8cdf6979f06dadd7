'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const info = require('../..');

// Whether sysfs lists a PCI device of base class 0x03 (display controller).
function sysfsHasDisplayController() {
  const dir = '/sys/bus/pci/devices';
  let names = [];
  try { names = fs.readdirSync(dir); } catch { return false; }
  return names.some((name) => {
    try {
      return ((parseInt(fs.readFileSync(path.join(dir, name, 'class'), 'utf8'), 16) >> 16) & 0xff) === 0x03;
    } catch { return false; }
  });
}

test('getGpuInfo is null exactly when sysfs has no display controller', () => {
  const gpu = info.getGpuInfo();
  if (!sysfsHasDisplayController()) {
    assert.equal(gpu, null);
    return;
  }
  assert.equal(typeof gpu, 'object');
  assert.ok(gpu !== null);
  assert.equal(typeof gpu.model, 'string');
  assert.ok(gpu.model.length > 0);
  // As collected: the model, and a positive video memory only when stated.
  const keys = Object.keys(gpu);
  assert.deepEqual(keys, 'memoryTotal' in gpu ? ['model', 'memoryTotal'] : ['model']);
  if ('memoryTotal' in gpu) {
    assert.ok(gpu.memoryTotal > 0);
    assert.equal(gpu.memoryTotal, Math.fround(gpu.memoryTotal));
  }
});

test('getGpuInfo ignores arguments and keeps its name', () => {
  assert.equal(info.getGpuInfo.name, 'getGpuInfo');
  assert.deepEqual(info.getGpuInfo(1, 'x', {}), info.getGpuInfo());
});
