'use strict';
// Each collector fails alone: a fault in one source (a directory where a
// file should be, a FIFO, a malformed table, a file over its bound, a
// seccomp filter refusing statfs or netlink sockets) sets that collector's
// node_scrape_collector_success to 0 and tells its reason to
// onCollectorError, while every other collector is served and prometheus()
// does not throw.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync, spawnSync } = require('child_process');
const metrics = require('../../lib/metrics');
const { buildFixtureTree } = require('../../bench/fixture_tree');

const root = path.resolve(__dirname, '../..');

function successes(text) {
  const out = {};
  for (const m of text.matchAll(/^node_scrape_collector_success\{collector="([^"]+)"\} (\d)$/gm)) out[m[1]] = Number(m[2]);
  return out;
}

// [collector(s) that fail, the file of the merged tree to break, how, the reason's tail]
const FILE_FAULTS = [
  [['cpu'], 'proc/stat', 'intr 1\nctxt 2\nbtime 3\n', 'proc/stat: no cpuN line'],
  [['cpu', 'stat'], 'proc/stat', 'dir', 'proc/stat: Is a directory'],
  [['meminfo'], 'proc/meminfo', 'dir', 'proc/meminfo: Is a directory'],
  [['loadavg'], 'proc/loadavg', 'not a load average\n', 'proc/loadavg: Invalid argument'],
  [['diskstats'], 'proc/diskstats', 'fifo', 'proc/diskstats: No such device or address'],
  [['netdev'], 'proc/net/dev', 'dir', 'proc/net/dev: Is a directory'],
  [['netclass'], 'sys/class/net/eth0/mtu', 'dir', 'sys/class/net/eth0/mtu: Is a directory'],
  [['netstat'], 'proc/net/snmp', 'dir', 'proc/net/snmp: Is a directory'],
  [['sockstat'], 'proc/net/sockstat', 'dir', 'proc/net/sockstat: Is a directory'],
  [['softnet'], 'proc/net/softnet_stat', 'fifo', 'proc/net/softnet_stat: No such device or address'],
  [['arp'], 'proc/net/arp', 'dir', 'proc/net/arp: Is a directory'],
  [['udp_queues'], 'proc/net/udp', 'sl local_address\n 1: 00:00 00:00 07 zz\n', 'proc/net/udp: Invalid argument'],
  [['conntrack'], 'proc/sys/net/netfilter/nf_conntrack_count', 'dir', 'nf_conntrack_count: Is a directory'],
  [['vmstat'], 'proc/vmstat', 'dir', 'proc/vmstat: Is a directory'],
  [['pressure'], 'proc/pressure/io', 'dir', 'proc/pressure/io: Is a directory'],
  [['filefd'], 'proc/sys/fs/file-nr', '12 0\n', 'proc/sys/fs/file-nr: Invalid argument'],
  [['entropy'], 'proc/sys/kernel/random/poolsize', 'dir', 'random/poolsize: Is a directory'],
  [['time'], 'sys/devices/system/clocksource/clocksource0/current_clocksource', 'dir', 'current_clocksource: Is a directory'],
  // A sensor input that cannot be read is a zone without a reading (the
  // exporter skips it too), not a failing collector.
  [[], 'sys/class/thermal/thermal_zone0/temp', 'dir', ''],
  [['thermal_zone'], 'sys/class/thermal/thermal_zone0/type', 'dir', 'thermal_zone0/type: Is a directory'],
  [['filesystem'], 'proc/1/mounts', 'dir', 'proc/1/mounts: Is a directory'],
  [['mdadm'], 'proc/mdstat', 'dir', 'proc/mdstat: Is a directory'],
  [['nvme'], 'sys/class/nvme/nvme0/model', 'fifo', 'nvme0/model: No such device or address'],
  [['tapestats'], 'sys/class/scsi_tape/st0/stats/read_cnt', '12x\n', "read_cnt: not a count: '12x'"],
  [['fibrechannel'], 'sys/class/fc_host/host0/speed', 'dir', 'host0/speed: Is a directory'],
  [['bcache'], 'sys/fs/bcache/deaddd54-c735-46d5-868e-f331c5fd7c74/tree_depth', 'dir', 'tree_depth: Is a directory'],
  [['btrfs'], 'sys/fs/btrfs/0abb23a9-9aa3-4d0b-8d3a-7f6f5c9c8a2e/label', 'dir', 'label: Is a directory'],
  [['xfs'], 'sys/fs/xfs/sda1/stats/stats', 'rw 1\n', '1 values in the rw line'],
  [['zfs'], 'proc/spl/kstat/zfs/arcstats', 'dir', 'zfs/arcstats: Is a directory'],
  // Longer than any os-release: a runaway file, not a system description.
  [['os'], 'root/etc/os-release', `NAME=${'x'.repeat(70000)}\n`, '/etc/os-release: File too large'],
];

test('a fault in one collector\'s source of a fixture tree leaves every other collector served', () => {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'collector-faults-'));
  try {
    for (const [failing, file, how, reason] of FILE_FAULTS) {
      const dir = fs.mkdtempSync(path.join(base, 'tree-'));
      const { options, collectors } = buildFixtureTree(dir);
      const target = path.join(dir, file);
      fs.rmSync(target, { recursive: true, force: true });
      if (how === 'dir') fs.mkdirSync(target);
      else if (how === 'fifo') execFileSync('mkfifo', [target]);
      else fs.writeFileSync(target, how);
      const failures = {};
      const text = metrics.prometheus({ ...options, collectors: { disableDefaults: true, enable: collectors },
        onCollectorError: (name, message) => { failures[name] = message; } });
      assert.deepEqual(Object.keys(failures).sort(), failing, file);
      for (const name of failing) assert.ok(failures[name].endsWith(reason), `${name}: ${failures[name]}`);
      const success = successes(text);
      assert.deepEqual(Object.keys(success).sort(), collectors, `${file}: every collector is reported`);
      for (const name of collectors) assert.equal(success[name], failing.includes(name) ? 0 : 1, `${file}: ${name}`);
    }
  } finally {
    fs.rmSync(base, { recursive: true, force: true });
  }
});

// The families (by collector success) and the failures of a scrape of this
// machine in a child run under seccomp_refuse.
function refusedScrape(args) {
  const script = "const failures = {}; const text = require('./lib/metrics').prometheus(" +
    '{ onCollectorError: (name, message) => { failures[name] = message; } });' +
    ' console.log(JSON.stringify({ text, failures }));';
  const r = spawnSync(path.join(root, 'build', 'seccomp_refuse'), [...args, process.execPath, '-e', script],
    { cwd: root, encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return JSON.parse(r.stdout);
}

test('statfs or netlink sockets refused by a seccomp filter fail the collectors that need them, and the scrape answers', () => {
  // systemd's RestrictAddressFamilies: no rtnetlink for the links.
  const netlink = refusedScrape(['--netlink', 'EAFNOSUPPORT']);
  assert.deepEqual(Object.keys(netlink.failures).sort(), ['netclass', 'netdev']);
  assert.match(netlink.failures.netdev, /Address family not supported/);
  const ok = successes(netlink.text);
  assert.equal(ok.netdev, 0);
  assert.equal(ok.netstat, 1, 'the /proc tables of the network stack are read all the same');
  assert.match(netlink.text, /^node_memory_MemTotal_bytes \d+/m);
  assert.doesNotMatch(netlink.text, /^node_network_receive_bytes_total/m);

  // A container profile refusing statfs: SELinux's state cannot be told.
  const statfs = refusedScrape(['EPERM']);
  assert.ok('selinux' in statfs.failures, JSON.stringify(statfs.failures));
  assert.match(statfs.failures.selinux, /fs\/selinux: Operation not permitted$/);
  assert.equal(successes(statfs.text).selinux, 0);
  assert.equal(successes(statfs.text).cpu, 1);
  assert.doesNotMatch(statfs.text, /^node_selinux_enabled/m);
  assert.match(statfs.text, /^node_load1 /m);
  // The mounts are listed all the same, each with its device error, as the
  // node exporter lists a volume whose statfs fails.
  assert.equal(successes(statfs.text).filesystem, 1);
  assert.ok(!('filesystem' in statfs.failures));
  assert.match(statfs.text, /^node_filesystem_device_error\{[^}]*mountpoint="\/"\} 1$/m);
  assert.doesNotMatch(statfs.text, /^node_filesystem_size_bytes/m);
});
