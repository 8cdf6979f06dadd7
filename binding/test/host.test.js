'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const info = require('../..');

function btimeSeconds() {
  const line = fs.readFileSync('/proc/stat', 'utf8').split('\n').find((l) => l.startsWith('btime '));
  return Number(line.split(' ')[1]);
}

function osReleaseVersion() {
  for (const file of ['/etc/os-release', '/usr/lib/os-release']) {
    if (!fs.existsSync(file)) continue;
    const line = fs.readFileSync(file, 'utf8').split('\n').find((l) => l.startsWith('VERSION_ID='));
    return line === undefined ? undefined : line.slice(11).replace(/^(["'])(.*)\1$/, '$2');
  }
  return undefined;
}

function systemTimeZone() {
  try {
    const target = fs.readlinkSync('/etc/localtime');
    const at = target.indexOf('zoneinfo/');
    if (at >= 0) return target.slice(at + 9).replace(/^(posix|right)\//, '');
  } catch {
    // not a link
  }
  if (fs.existsSync('/etc/timezone')) return fs.readFileSync('/etc/timezone', 'utf8').trim();
  return fs.existsSync('/etc/localtime') ? undefined : 'UTC';
}

test('getHostInfo has the documented shape and matches this machine', () => {
  const host = info.getHostInfo();
  assert.deepEqual(Object.keys(host),
    ['hostName', 'osName', 'osVersion', 'osType', 'arch', 'timeZone', 'bootTime', 'uptime']);
  assert.equal(host.hostName, os.hostname());
  assert.equal(host.osName, os.type());
  assert.equal(host.arch, os.machine());
  assert.equal(host.osType, 'linux');
  assert.equal(host.osVersion, osReleaseVersion() ?? os.release());
  assert.equal(host.timeZone, systemTimeZone());

  assert.ok(host.bootTime instanceof Date);
  assert.equal(host.bootTime.getTime(), btimeSeconds() * 1000);
  const sinceBoot = Math.floor(Date.now() / 1000) - btimeSeconds();
  assert.ok(Math.abs(host.uptime - sinceBoot) <= 2, `uptime ${host.uptime}, clock says ${sinceBoot}`);
  assert.ok(Math.abs(host.uptime - os.uptime()) <= 5, `uptime ${host.uptime}, os.uptime() ${os.uptime()}`);
});

test('getHostInfo reports the system time zone, not the process TZ', () => {
  const saved = process.env.TZ;
  process.env.TZ = 'Pacific/Kiritimati';
  try {
    assert.equal(info.getHostInfo().timeZone, systemTimeZone());
  } finally {
    if (saved === undefined) delete process.env.TZ;
    else process.env.TZ = saved;
  }
});

test('getHostInfo ignores arguments', () => {
  assert.equal(info.getHostInfo(7, null).hostName, info.getHostInfo().hostName);
});
