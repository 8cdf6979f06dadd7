'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const { Worker } = require('worker_threads');
const info = require('../..');

const NETWORK_KEYS = ['name', 'ipInfo', 'upload', 'download', 'totalUpload', 'totalDownload', 'macAddr'];
const MiB = 2 ** 20;

function sysfs(name, file) {
  return fs.readFileSync(`/sys/class/net/${name}/${file}`, 'utf8').trim();
}
const counter = (name, file) => Number(sysfs(name, `statistics/${file}`));
const twoDecimals = (x) => Math.round(x * 100) / 100;
const timed = (fn) => {
  const start = process.hrtime.bigint();
  const value = fn();
  return [value, Number(process.hrtime.bigint() - start) / 1e6];
};

function assertShape(n) {
  assert.deepEqual(Object.keys(n), NETWORK_KEYS);
  assert.equal(typeof n.name, 'string');
  assert.ok(Array.isArray(n.ipInfo));
  for (const ip of n.ipInfo) {
    assert.deepEqual(Object.keys(ip), ['ipAddress', 'netmask']);
    assert.ok(Number.isInteger(ip.netmask) && ip.netmask >= 0 && ip.netmask <= 128, `${n.name} ${ip.netmask}`);
    assert.doesNotMatch(ip.ipAddress, /[%/A-F]/);
  }
  for (const key of ['upload', 'download', 'totalUpload', 'totalDownload']) {
    assert.ok(n[key] >= 0 && twoDecimals(n[key]) === n[key], `${n.name}.${key} = ${n[key]}`);
  }
  assert.match(n.macAddr, /^[0-9a-f]{2}(:[0-9a-f]{2}){5}$/);
}

test('both functions return their fixed shapes and ignore arguments', () => {
  const all = info.getNetworkInfo('ignored', 7);
  assert.ok(Array.isArray(all) && all.length > 0);
  all.forEach(assertShape);
  assertShape(info.getCurrentNetwork({}, null));
});

test('getNetworkInfo lists the interfaces of this machine as os.networkInterfaces and sysfs do', () => {
  const rxBefore = new Map();
  const sysNames = fs.readdirSync('/sys/class/net');
  for (const name of sysNames) rxBefore.set(name, [counter(name, 'rx_bytes'), counter(name, 'tx_bytes')]);
  const all = info.getNetworkInfo();
  const byName = new Map(all.map((n) => [n.name, n]));

  // Address labels (eth0:1) are listed by getifaddrs() under their own name
  // but have no sysfs directory.
  const devices = all.filter((n) => !n.name.includes(':'));
  assert.deepEqual(devices.map((n) => n.name).sort(), [...sysNames].sort());
  const indexes = devices.map((n) => Number(sysfs(n.name, 'ifindex')));
  assert.deepEqual(indexes, [...indexes].sort((a, b) => a - b), 'interface-index order');

  const reference = os.networkInterfaces();
  for (const [name, addresses] of Object.entries(reference)) {
    const ours = byName.get(name);
    assert.ok(ours, `${name} missing`);
    const expected = addresses.map((a) => `${a.address}/${a.cidr.split('/')[1]}`).sort();
    assert.deepEqual(ours.ipInfo.map((ip) => `${ip.ipAddress}/${ip.netmask}`).sort(), expected, name);
    assert.equal(ours.macAddr, addresses[0].mac, name);
  }
  // os.networkInterfaces() leaves out interfaces that are down; nothing else.
  for (const n of devices) {
    if (n.name in reference || n.ipInfo.length === 0) continue;
    const up = (Number(sysfs(n.name, 'flags')) & 1) === 1;
    assert.ok(!up || !['up', 'unknown'].includes(sysfs(n.name, 'operstate')), `${n.name} should be listed by os`);
  }
  for (const n of devices) {
    assert.equal(n.macAddr, sysfs(n.name, 'address').length === 17 ? sysfs(n.name, 'address') : '00:00:00:00:00:00');
    // Totals lie between the counters read just before and just after the call.
    const [rx, tx] = rxBefore.get(n.name);
    assert.ok(n.totalDownload >= twoDecimals(rx / MiB), `${n.name} totalDownload`);
    assert.ok(n.totalDownload <= twoDecimals(counter(n.name, 'rx_bytes') / MiB), `${n.name} totalDownload`);
    assert.ok(n.totalUpload >= twoDecimals(tx / MiB), `${n.name} totalUpload`);
    assert.ok(n.totalUpload <= twoDecimals(counter(n.name, 'tx_bytes') / MiB), `${n.name} totalUpload`);
  }
});

test('each call samples over at least 100 ms', () => {
  for (const fn of [info.getNetworkInfo, info.getCurrentNetwork]) {
    const [, ms] = timed(fn);
    assert.ok(ms >= 100, `${fn.name} took ${ms} ms`);
  }
});

// Sends TCP traffic to itself on 127.0.0.1 from another thread while the
// main thread is blocked in the call.
function withLoopbackTraffic(fn) {
  const worker = new Worker(`
    const net = require('net');
    const { parentPort } = require('worker_threads');
    const chunk = Buffer.alloc(1 << 16, 7);
    const server = net.createServer((socket) => socket.resume()).listen(0, '127.0.0.1', () => {
      const client = net.connect(server.address().port, '127.0.0.1', () => {
        const pump = () => { while (client.write(chunk)); };
        client.on('drain', pump);
        pump();
        parentPort.postMessage('sending');
      });
    });
  `, { eval: true });
  return new Promise((resolve, reject) => {
    worker.once('error', reject);
    worker.once('message', () => {
      // Let the stream reach its pace before sampling.
      setTimeout(() => {
        try {
          resolve(fn());
        } catch (e) {
          reject(e);
        } finally {
          worker.terminate();
        }
      }, 50);
    });
  });
}

test('loopback download rises with traffic sent to 127.0.0.1 during the call', async () => {
  const lo = fs.readdirSync('/sys/class/net').find((name) => (Number(sysfs(name, 'flags')) & 8) !== 0);
  assert.ok(lo, 'a loopback interface');
  const [before, entry, after] = await withLoopbackTraffic(() => {
    const start = counter(lo, 'rx_bytes');
    const found = info.getNetworkInfo().find((n) => n.name === lo);
    return [start, found, counter(lo, 'rx_bytes')];
  });
  assert.ok(entry.download > 100, `download ${entry.download} KiB/s`);
  // The rate covers part of the call: its bytes cannot exceed what moved.
  assert.ok(entry.download * 1024 * 0.1 <= after - before + 1, `${entry.download} vs ${after - before} bytes`);
  assert.ok(entry.totalDownload >= twoDecimals(before / MiB) && entry.totalDownload <= twoDecimals(after / MiB));
  // Even with traffic, loopback is never the current network.
  const current = await withLoopbackTraffic(() => info.getCurrentNetwork());
  assert.notEqual(current.name, lo);
});

test('getCurrentNetwork picks a non-loopback interface with IPv4, else the placeholder', () => {
  const loopbackName = (name) => name.startsWith('lo') || name.startsWith('Loopback') || name.includes('loopback');
  const all = info.getNetworkInfo();
  const candidates = all.filter((n) => !loopbackName(n.name) && n.ipInfo.some((ip) => ip.ipAddress.includes('.')
    && !ip.ipAddress.includes(':')));
  const current = info.getCurrentNetwork();
  if (candidates.length === 0) {
    assert.deepEqual(current, {
      name: 'Unknown', ipInfo: [], upload: 0, download: 0, totalUpload: 0, totalDownload: 0,
      macAddr: '00:00:00:00:00:00',
    });
    return;
  }
  const same = candidates.find((n) => n.name === current.name);
  assert.ok(same, `${current.name} is not one of ${candidates.map((n) => n.name)}`);
  assert.deepEqual(current.ipInfo, same.ipInfo);
  assert.equal(current.macAddr, same.macAddr);
});
