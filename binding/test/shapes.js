'use strict';
// Shape checks shared by the stress tests: what every result must look like,
// whatever the machine.
const assert = require('node:assert/strict');

const isU32 = (v) => Number.isInteger(v) && v >= 0 && v <= 0xffffffff;
const isNum = (v) => typeof v === 'number' && !Number.isNaN(v);

function keysIn(obj, plain, optional = []) {
  const keys = Object.keys(obj);
  assert.deepEqual(keys.slice(0, plain.length), plain);
  const rest = keys.slice(plain.length);
  assert.deepEqual(rest, optional.filter((k) => rest.includes(k)), 'optional keys in order');
}

function cpu(c) {
  keysIn(c, ['modelName', 'physicalCores', 'logicalCores', 'frequency', 'usage'], ['temperature']);
  assert.ok(typeof c.modelName === 'string' && isU32(c.physicalCores) && c.logicalCores >= 1 && isNum(c.frequency));
  assert.ok(c.usage >= 0 && c.usage <= 100);
}
function gpu(g) {
  if (g === null) return;
  keysIn(g, ['model'], ['memoryTotal', 'memoryUsed', 'memoryFree', 'usage']);
  assert.ok(g.model.length > 0);
}
function disk(d) {
  keysIn(d, ['totalSpace', 'totalUsedSpace', 'totalFreeSpace', 'totalUsage', 'readSpeed', 'writeSpeed', 'disks']);
  assert.ok(Array.isArray(d.disks));
  for (const x of d.disks) {
    keysIn(x, ['name', 'mount', 'totalSpace', 'usedSpace', 'freeSpace', 'usage']);
    assert.ok(!x.mount.endsWith('\\'));
  }
  assert.ok(Number.isInteger(d.readSpeed) && d.readSpeed >= 0 && Number.isInteger(d.writeSpeed));
}
function host(h) {
  keysIn(h, ['hostName', 'osName', 'osVersion', 'osType', 'arch', 'timeZone', 'bootTime', 'uptime']);
  assert.ok(h.bootTime instanceof Date && !Number.isNaN(h.bootTime.getTime()));
  assert.ok(isU32(h.uptime));
}
function memory(m) {
  keysIn(m, ['total', 'usage', 'used', 'free'], ['swapTotal', 'swapUsed', 'swapFree', 'swapUsage']);
  assert.ok([4, 8].includes(Object.keys(m).length));
}
function network(n) {
  keysIn(n, ['name', 'ipInfo', 'upload', 'download', 'totalUpload', 'totalDownload', 'macAddr']);
  for (const ip of n.ipInfo) keysIn(ip, ['ipAddress', 'netmask']);
  assert.match(n.macAddr, /^[0-9a-f]{2}(:[0-9a-f]{2}){5}$/);
  assert.ok(n.upload >= 0 && n.download >= 0);
}
function networks(list) {
  assert.ok(Array.isArray(list));
  list.forEach(network);
}
function processTree(p, seen = new Set()) {
  keysIn(p, ['pid', 'name', 'startTime', 'runTime', 'usedMemory'], ['subList', 'cpuUsage', 'memoryUsage']);
  assert.ok(isU32(p.pid) && typeof p.name === 'string' && isNum(p.usedMemory));
  assert.ok(!seen.has(p.pid), `pid ${p.pid} appears twice in the tree`);
  seen.add(p.pid);
  if ('subList' in p) {
    assert.ok(p.subList.length > 0, 'subList is never empty');
    for (const child of p.subList) processTree(child, seen);
  }
}
function all(a) {
  keysIn(a, ['host', 'cpu', 'memory', 'disk', 'networks', 'currentNetwork', 'currentProcess', 'gpu']);
  host(a.host); cpu(a.cpu); memory(a.memory); disk(a.disk); networks(a.networks);
  network(a.currentNetwork); processTree(a.currentProcess); gpu(a.gpu);
}

// The check for each exported function's result.
const byFunction = {
  getCpuInfo: cpu,
  getGpuInfo: gpu,
  getDiskInfo: disk,
  getHostInfo: host,
  getMemoryInfo: memory,
  getNetworkInfo: networks,
  getProcessInfo: processTree,
  getAllSystemInfo: all,
  getCurrentNetwork: network,
  getCurrentProcessInfo: processTree,
};

module.exports = { byFunction, processTree };
