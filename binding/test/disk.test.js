'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('child_process');
const fs = require('fs');
const info = require('../..');

const gib = (blocks, size) => Number((BigInt(blocks) * BigInt(size)) >> 30n);

test('getDiskInfo lists the volumes with their statfs figures', () => {
  const d = info.getDiskInfo('ignored');
  assert.deepEqual(Object.keys(d),
    ['totalSpace', 'totalUsedSpace', 'totalFreeSpace', 'totalUsage', 'readSpeed', 'writeSpeed', 'disks']);
  assert.ok(Array.isArray(d.disks));
  let total = 0; let used = 0; let free = 0;
  for (const disk of d.disks) {
    assert.deepEqual(Object.keys(disk), ['name', 'mount', 'totalSpace', 'usedSpace', 'freeSpace', 'usage']);
    const st = fs.statfsSync(disk.mount, { bigint: true });
    assert.equal(disk.totalSpace, gib(st.blocks, st.bsize), disk.mount);
    assert.equal(disk.freeSpace, Math.min(gib(st.bavail, st.bsize), disk.totalSpace), disk.mount);
    assert.equal(disk.usedSpace, disk.totalSpace - disk.freeSpace);
    assert.equal(disk.usage, disk.totalSpace === 0 ? 0 : Math.round((disk.usedSpace / disk.totalSpace) * 100));
    assert.ok(!disk.mount.endsWith('\\'));
    assert.ok(disk.name.length > 0);
    total += disk.totalSpace; used += disk.usedSpace; free += disk.freeSpace;
  }
  assert.equal(new Set(d.disks.map((x) => x.mount)).size, d.disks.length, 'one entry per mount point');
  assert.equal(d.totalSpace, total);
  assert.equal(d.totalUsedSpace, used);
  assert.equal(d.totalFreeSpace, free);
  assert.equal(d.totalUsage, total === 0 ? 0 : (used / total) * 100);
  for (const amount of [d.readSpeed, d.writeSpeed]) assert.ok(Number.isInteger(amount) && amount >= 0);
});

test('getDiskInfo lists every block-device volume df shows, each device once', () => {
  const disks = info.getDiskInfo().disks;
  const names = new Set(disks.map((x) => x.name));
  // df picks its own mount among several of one device, so compare devices;
  // snap images and the like are the system's own.
  const internal = /^\/(proc|sys|dev|snap)(\/|$)|^\/run(\/(?!media(\/|$))|$)|^\/var\/lib\/(docker|containers)\//;
  const dfLines = execFileSync('df', ['-P'], { encoding: 'utf8' }).trim().split('\n').slice(1);
  const devices = dfLines.map((l) => l.split(/\s+/))
    .filter((f) => f[0].startsWith('/dev/') && !internal.test(f[5])).map((f) => f[0]);
  assert.ok(devices.length > 0);
  for (const device of devices) assert.ok(names.has(device), device);
  assert.equal(names.size, disks.length, 'one entry per device');
});

test('getDiskInfo with every descriptor taken throws instead of listing no volumes', () => {
  // In a child, so that the exhaustion reaches nothing else.
  const script = `
    const fs = require('fs');
    const info = require(${JSON.stringify(require('path').resolve(__dirname, '..', '..'))});
    const held = [];
    try { for (;;) held.push(fs.openSync('/dev/null', 'r')); } catch {}
    let result;
    try { result = { disks: info.getDiskInfo().disks.length }; } catch (e) { result = { code: e.code, message: e.message }; }
    for (const fd of held) fs.closeSync(fd);
    process.stdout.write(JSON.stringify(result));`;
  const out = execFileSync('sh', ['-c', `ulimit -n 256 && exec "${process.execPath}" -e "$0"`, script],
    { encoding: 'utf8' });
  const result = JSON.parse(out);
  assert.equal(result.code, 'GenericFailure', out);
  assert.match(result.message, /^Failed to read \S+: Too many open files$/);
});
