'use strict';
// How the functions report what the system failed to give. Each case runs a
// child node, mostly with our fault-injection library preloaded
// (build/libfault_shim.so, see fault_shim.c), sometimes inside a private
// namespace, and asserts the exact outcome: the thrown error's code and
// message, or figures equal to those of a child without the fault.
//
// This file is also the child: with FAULTS_CHILD_CALLS set it makes those
// calls and prints each result or error as JSON.
const fs = require('fs');
const path = require('path');

if (process.env.FAULTS_CHILD_CALLS !== undefined) {
  runChild();
} else {
  runTests();
}

async function runChild() {
  // Loaded before the descriptors are taken: loading needs some of its own.
  const info = require('../..');
  // "promises.NAME", "metrics.NAME": a function of that entry, loaded here too.
  const entries = {};
  for (const entry of ['promises', 'metrics']) {
    if (process.env.FAULTS_CHILD_CALLS.includes(`${entry}.`)) entries[entry] = require(`../../${entry}`);
  }
  const held = [];
  if (process.env.FAULTS_CHILD_EXHAUST === '1') {
    for (;;) {
      try {
        held.push(fs.openSync('/dev/null', 'r'));
      } catch {
        break;
      }
    }
  }
  const results = {};
  for (const call of process.env.FAULTS_CHILD_CALLS.split(',')) {
    const [qualified, arg] = call.split(':');
    const dot = qualified.indexOf('.');
    const entry = dot < 0 ? info : entries[qualified.slice(0, dot)];
    const name = qualified.slice(dot + 1);
    try {
      results[call] = { value: await (arg === undefined ? entry[name]() : entry[name](Number(arg))) };
    } catch (error) {
      results[call] = { code: error.code, message: error.message };
    }
  }
  for (const fd of held) fs.closeSync(fd);
  results.now = Date.now() / 1000;
  process.stdout.write(JSON.stringify(pruned(results)));
}

// The results with each process's children replaced by their number: no
// case looks below a process, and JSON.stringify, which is recursive, runs out
// of stack on a tree as deep as a fork chain on the machine (thousands).
function pruned(results) {
  for (const stack = [results]; stack.length > 0;) {
    const value = stack.pop();
    if (Array.isArray(value.subList)) value.subList = value.subList.length;
    for (const inner of Object.values(value)) {
      if (inner !== null && typeof inner === 'object') stack.push(inner);
    }
  }
  return results;
}

function runTests() {
  const test = require('node:test');
  const assert = require('node:assert/strict');
  const { spawnSync } = require('child_process');
  const os = require('os');

  const shim = path.resolve(__dirname, '..', '..', 'build', 'libfault_shim.so');

  // Runs the child with `env` added; `wrap` is a shell command line that ends
  // by running "$@" (a namespace, a descriptor limit).
  function child(calls, { env = {}, wrap, preload = true } = {}) {
    const childEnv = { ...process.env, ...env, FAULTS_CHILD_CALLS: calls.join(',') };
    if (preload) childEnv.LD_PRELOAD = shim;
    const argv = [process.execPath, __filename];
    // The child prints processes without their children, but a busy machine's
    // volumes and interfaces may still be many.
    const options = { env: childEnv, encoding: 'utf8', maxBuffer: Infinity };
    const run = wrap === undefined
      ? spawnSync(argv[0], argv.slice(1), options)
      : spawnSync('sh', ['-c', wrap, 'sh', ...argv], options);
    assert.equal(run.status, 0, `child failed: ${run.stderr}`);
    return { ...JSON.parse(run.stdout), stderr: run.stderr };
  }

  // The figures of a call that do not change between two children.
  const stable = {
    getMemoryInfo: (m) => ({ total: m.total, swapTotal: m.swapTotal }),
    getCpuInfo: (c) => ({ modelName: c.modelName, physicalCores: c.physicalCores, logicalCores: c.logicalCores }),
    getHostInfo: (h) => ({ ...h, uptime: undefined }),
    getGpuInfo: (g) => g,
    getDiskInfo: (d) => d.disks.map((v) => [v.name, v.mount, v.totalSpace]),
    getNetworkInfo: (n) => n.map((i) => [i.name, i.macAddr, i.ipInfo]),
    'getProcessInfo:1': (p) => ({ pid: p.pid, name: p.name, startTime: p.startTime }),
    getCurrentProcessInfo: (p) => ({ name: p.name }),
    'metrics.collect': (families) => families.find((f) => f.name === 'node_boot_time_seconds')?.samples,
  };
  const allCalls = Object.keys(stable);
  let baseline;
  function expected() {
    baseline ??= child(allCalls, { preload: false });
    return baseline;
  }

  const FAIL = 'GenericFailure';
  const eintr = { FAULT_CALLS: 'open,opendir,readlink', FAULT_ERRNO: 'EINTR', FAULT_EVERY: '2',
    FAULT_PATHS: '/proc/*,/sys/*,/etc/*,/usr/*' };
  const subsetPid = 'unshare -m --propagation private sh -c ' +
    '\'mount -t proc -o subset=pid proc /proc && exec "$@"\' sh "$@"';
  // /proc files as a broken FUSE /proc (lxcfs) serves them: each made by a
  // shell command from the real file and bind-mounted over it, in a private
  // mount namespace; the copies are unlinked before the child runs.
  const brokenProc = (files) => 'unshare -m --propagation private sh -c \'d=$(mktemp -d) && ' +
    Object.entries(files).map(([file, make]) => `${make} < /proc/${file} > "$d/${file}" && ` +
      `mount --bind "$d/${file}" /proc/${file} && `).join('') +
    'rm -r "$d" && exec "$@"\' sh "$@"';
  const empty = 'true';
  // A collector's failure in the metrics: its families gone, its success 0,
  // the rest of the scrape there.
  const collectorFailed = (families, collector, prefix) => {
    const success = families.find((f) => f.name === 'node_scrape_collector_success').samples;
    assert.equal(success.find((x) => x.labels.collector === collector).value, 0, collector);
    assert.ok(success.filter((x) => x.value === 1).length > 10, 'the other collectors succeed');
    assert.ok(!families.some((f) => f.name.startsWith(prefix)), `no ${prefix} family`);
    assert.ok(families.some((f) => f.name === 'node_load1'));
  };
  // A process's memory share is of the machine's whole memory (os.totalmem()
  // is sysinfo's, which MemTotal is).
  const shareOfAllMemory = (r) => {
    const p = r.getCurrentProcessInfo.value;
    const share = p.usedMemory / (os.totalmem() / 2 ** 20) * 100;
    assert.ok(Math.abs(p.memoryUsage - share) < 0.02, `${p.memoryUsage} % for ${p.usedMemory} MiB`);
  };
  const cutBeforeBtime = 'sed "/^btime/,\\$d"';

  // Each case: how the child runs, and per call either the error it throws
  // (an exact message, or a pattern where the message names whichever file
  // the reader happens to open first) or 'same' (figures equal to the
  // baseline child's).
  const cases = [
    { name: 'EIO opening /proc/meminfo', env: { FAULT_CALLS: 'open', FAULT_PATHS: '/proc/meminfo', FAULT_ERRNO: 'EIO' },
      expect: { getMemoryInfo: 'Failed to read /proc/meminfo: Input/output error' } },
    { name: 'ENOMEM reading /proc/meminfo',
      env: { FAULT_CALLS: 'read', FAULT_PATHS: '/proc/meminfo', FAULT_ERRNO: 'ENOMEM' },
      expect: { getMemoryInfo: 'Failed to read /proc/meminfo: Cannot allocate memory' } },
    // EAGAIN is what a FUSE server may answer to a read that would wait,
    // for the O_NONBLOCK a file is opened with: the read is made again
    // without it, once; a file that answers EAGAIN for ever fails.
    // (node reads /proc/meminfo itself as it starts: /proc/stat it does not.)
    { name: 'EAGAIN once reading /proc/stat', calls: ['getCpuInfo'], same: true,
      env: { FAULT_CALLS: 'read', FAULT_PATHS: '/proc/stat', FAULT_ERRNO: 'EAGAIN', FAULT_TIMES: '1' } },
    { name: 'EAGAIN for ever reading /proc/stat',
      env: { FAULT_CALLS: 'read', FAULT_PATHS: '/proc/stat', FAULT_ERRNO: 'EAGAIN' },
      expect: { getCpuInfo: 'Failed to read /proc/stat: Resource temporarily unavailable' } },
    { name: 'EIO reading /proc/stat', env: { FAULT_CALLS: 'read', FAULT_PATHS: '/proc/stat', FAULT_ERRNO: 'EIO' },
      expect: { getCpuInfo: 'Failed to read /proc/stat: Input/output error' } },
    { name: 'ENOMEM opening /proc/stat', env: { FAULT_CALLS: 'open', FAULT_PATHS: '/proc/stat', FAULT_ERRNO: 'ENOMEM' },
      expect: { getCpuInfo: 'Failed to read /proc/stat: Cannot allocate memory' } },
    // The boot time comes from the clocks and the total memory from
    // sysinfo(2) where /proc/meminfo is the kernel's: neither file is read.
    { name: 'EIO opening /proc/stat and /proc/meminfo: host and process figures unchanged',
      env: { FAULT_CALLS: 'open', FAULT_PATHS: '/proc/stat,/proc/meminfo', FAULT_ERRNO: 'EIO' },
      calls: ['getHostInfo', 'getProcessInfo:1', 'getCurrentProcessInfo'], same: true },
    { name: 'EIO opening /proc/cpuinfo', env: { FAULT_CALLS: 'open', FAULT_PATHS: '/proc/cpuinfo', FAULT_ERRNO: 'EIO' },
      expect: { getCpuInfo: 'Failed to read /proc/cpuinfo: Input/output error' } },
    { name: 'ENOMEM reading /proc/cpuinfo',
      env: { FAULT_CALLS: 'read', FAULT_PATHS: '/proc/cpuinfo', FAULT_ERRNO: 'ENOMEM' },
      expect: { getCpuInfo: 'Failed to read /proc/cpuinfo: Cannot allocate memory' } },
    { name: 'EMFILE opening a core id',
      env: { FAULT_CALLS: 'open', FAULT_PATHS: '/sys/devices/system/cpu/cpu*/topology/core_id', FAULT_ERRNO: 'EMFILE' },
      expect: { getCpuInfo: 'Failed to read /sys/devices/system/cpu/cpu0/topology/core_id: Too many open files' } },
    { name: 'a listing of the processors failing half-way',
      env: { FAULT_CALLS: 'readdir', FAULT_PATHS: '/sys/devices/system/cpu', FAULT_SKIP: '3', FAULT_ERRNO: 'EIO' },
      expect: { getCpuInfo: 'Failed to read /sys/devices/system/cpu: Input/output error' } },
    { name: 'ENFILE listing the sensors',
      env: { FAULT_CALLS: 'opendir', FAULT_PATHS: '/sys/class/hwmon*', FAULT_ERRNO: 'ENFILE' },
      expect: { getCpuInfo: 'Failed to read /sys/class/hwmon: Too many open files in system' } },
    { name: 'EIO listing the PCI devices',
      env: { FAULT_CALLS: 'opendir', FAULT_PATHS: '/sys/bus/pci/devices*', FAULT_ERRNO: 'EIO' },
      expect: { getGpuInfo: 'Failed to read /sys/bus/pci/devices: Input/output error' } },
    { name: 'EMFILE reading a PCI class',
      env: { FAULT_CALLS: 'open', FAULT_PATHS: '/sys/bus/pci/devices/*/class', FAULT_ERRNO: 'EMFILE' },
      expect: { getGpuInfo: /^Failed to read \/sys\/bus\/pci\/devices\/[0-9a-f:.]+\/class: Too many open files$/ } },
    { name: 'EIO opening /etc/os-release',
      env: { FAULT_CALLS: 'open', FAULT_PATHS: '/etc/os-release', FAULT_ERRNO: 'EIO' },
      expect: { getHostInfo: 'Failed to read /etc/os-release: Input/output error' } },
    // What the machine does not have keeps its absent form.
    { name: 'no sensors, no PCI bus, no processor topology',
      env: { FAULT_CALLS: 'open,opendir', FAULT_ERRNO: 'ENOENT',
        FAULT_PATHS: '/sys/class/hwmon*,/sys/class/thermal*,/sys/bus/pci/devices*,/sys/devices/system/cpu*' },
      check: (r) => {
        assert.ok(!('temperature' in r.getCpuInfo.value));
        assert.equal(r.getCpuInfo.value.physicalCores, r.getCpuInfo.value.logicalCores);
        assert.equal(r.getGpuInfo.value, null);
      },
      calls: ['getCpuInfo', 'getGpuInfo'] },
    { name: 'no os-release', env: { FAULT_CALLS: 'open', FAULT_ERRNO: 'ENOENT',
      FAULT_PATHS: '/etc/os-release,/usr/lib/os-release' },
    check: (r) => assert.equal(r.getHostInfo.value.osVersion, os.release()), calls: ['getHostInfo'] },
    { name: 'EIO opening /proc/self/mountinfo',
      env: { FAULT_CALLS: 'open', FAULT_PATHS: '/proc/self/mountinfo,/proc/*/mountinfo', FAULT_ERRNO: 'EIO' },
      expect: { getDiskInfo: 'Failed to read /proc/self/mountinfo: Input/output error' } },
    { name: 'ENOMEM listing the network interfaces',
      env: { FAULT_CALLS: 'recvmsg', FAULT_ERRNO: 'ENOMEM' },
      expect: { getNetworkInfo: 'Failed to list the network interfaces: Cannot allocate memory' } },
    { name: 'no socket for the network interfaces', env: { FAULT_CALLS: 'socket', FAULT_ERRNO: 'ENFILE' },
      expect: { getNetworkInfo: 'Failed to list the network interfaces: Too many open files in system' } },
    // Every descriptor taken, as a leaking host process would leave it.
    { name: 'descriptors exhausted', preload: false, env: { FAULTS_CHILD_EXHAUST: '1' },
      wrap: 'ulimit -n 64 && exec "$@"',
      expect: {
        getMemoryInfo: 'Failed to read /proc/meminfo: Too many open files',
        getCpuInfo: 'Failed to read /proc/stat: Too many open files',
        getHostInfo: 'Failed to read /etc/os-release: Too many open files',
        getGpuInfo: 'Failed to read /sys/bus/pci/devices: Too many open files',
        getNetworkInfo: /: Too many open files$/,
      } },
    { name: 'descriptors exhausted: processes and volumes', preload: false, env: { FAULTS_CHILD_EXHAUST: '1' },
      wrap: 'ulimit -n 64 && exec "$@"',
      expect: {
        // The disk traffic's process table, or the mount table, whichever is read first.
        getDiskInfo: /^Failed to read \/proc(\/self\/mountinfo)?: Too many open files$/,
        'getProcessInfo:1': /^Failed to read \/proc[a-z/]*: Too many open files$/,
        getCurrentProcessInfo: /^Failed to read \/proc[a-z/]*: Too many open files$/,
      } },
    // Interrupted calls are retried: one in two opens, link reads and
    // listings under /proc, /sys and /etc is interrupted once.
    { name: 'EINTR on every other call', env: eintr,
      calls: ['getMemoryInfo', 'getCpuInfo', 'getHostInfo', 'getGpuInfo'], same: true },
    { name: 'EINTR on every other call: volumes, interfaces', env: eintr, calls: ['getDiskInfo', 'getNetworkInfo'],
      same: true },
    { name: 'EINTR on every other netlink send and receive', calls: ['getNetworkInfo'], same: true,
      env: { FAULT_CALLS: 'sendto,recvmsg', FAULT_ERRNO: 'EINTR', FAULT_EVERY: '2' } },
    { name: 'EINTR on every other call: processes', env: eintr,
      calls: ['getProcessInfo:1', 'getCurrentProcessInfo'], same: true },
    // Short reads, as a FUSE server (lxcfs, gVisor) may give them.
    ...[64, 1].flatMap((cap) => [
      { name: `reads capped at ${cap} bytes`, env: { FAULT_READ_CAP: String(cap), FAULT_PATHS: '/proc/*,/sys/*' },
        calls: ['getMemoryInfo', 'getCpuInfo', 'getHostInfo', 'getGpuInfo', 'getDiskInfo', 'getNetworkInfo',
          'getProcessInfo:1', 'getCurrentProcessInfo'],
        same: true },
    ]),
    // What a service with ProcSubset=pid sees: no /proc/meminfo, /proc/stat,
    // /proc/filesystems. Figures only those files hold are errors; the boot
    // time (so start times), the total memory and the block file systems
    // come from the kernel otherwise, the same as with the full /proc.
    { name: '/proc mounted with subset=pid', preload: false, wrap: subsetPid,
      expect: {
        getMemoryInfo: 'Failed to read /proc/meminfo: No such file or directory',
        getCpuInfo: 'Failed to read /proc/stat: No such file or directory',
      } },
    { name: '/proc mounted with subset=pid: host, volumes, processes', preload: false, wrap: subsetPid,
      calls: ['getHostInfo', 'getDiskInfo', 'getProcessInfo:1', 'getCurrentProcessInfo'], same: true },
    { name: '/proc mounted with subset=pid: the memory share of a process', preload: false, wrap: subsetPid,
      calls: ['getCurrentProcessInfo'], check: shareOfAllMemory },
    // In a time namespace whose boot is before 1970, as btime says there.
    { name: '/proc mounted with subset=pid: a boot time before 1970', preload: false,
      wrap: 'unshare -T --boottime 2000000000 unshare -m --propagation private sh -c ' +
        '\'grep ^btime /proc/stat >&2 && mount -t proc -o subset=pid proc /proc && exec "$@"\' sh "$@"',
      calls: ['getHostInfo'],
      check: (r) => {
        const btime = BigInt(/^btime (\d+)$/m.exec(r.stderr)[1]);
        const boot = BigInt.asIntN(64, btime);
        assert.ok(boot < 0n, `btime ${btime}`);
        assert.equal(new Date(r.getHostInfo.value.bootTime).getTime(), Number(boot) * 1000);
      } },
    // A broken FUSE /proc: a file that must hold a figure and does not is an
    // error, or the figure comes from the kernel otherwise.
    { name: 'an empty /proc/meminfo', preload: false, wrap: brokenProc({ meminfo: empty }),
      expect: {
        getMemoryInfo: 'Failed to read /proc/meminfo: no MemTotal line',
      } },
    // The metrics: that collector fails alone.
    { name: 'an empty /proc/meminfo: the metrics', preload: false, wrap: brokenProc({ meminfo: empty }),
      calls: ['metrics.collect'], check: (r) => collectorFailed(r['metrics.collect'].value, 'meminfo', 'node_memory_') },
    { name: 'an empty /proc/meminfo: processes', preload: false, wrap: brokenProc({ meminfo: empty }),
      calls: ['getCurrentProcessInfo'], check: shareOfAllMemory },
    { name: 'an empty /proc/stat', preload: false, wrap: brokenProc({ stat: empty }),
      expect: {
        getCpuInfo: 'Failed to read /proc/stat: no cpuN line',
      } },
    { name: 'an empty /proc/stat: the metrics', preload: false, wrap: brokenProc({ stat: empty }),
      calls: ['metrics.collect'], check: (r) => collectorFailed(r['metrics.collect'].value, 'cpu', 'node_cpu_') },
    { name: 'a /proc/stat cut before btime', preload: false, wrap: brokenProc({ stat: cutBeforeBtime }),
      calls: ['getHostInfo', 'getCpuInfo', 'getProcessInfo:1', 'getCurrentProcessInfo', 'metrics.collect'], same: true },
    { name: 'a listing of /proc failing half-way',
      env: { FAULT_CALLS: 'readdir', FAULT_PATHS: '/proc', FAULT_SKIP: '20', FAULT_ERRNO: 'EIO' },
      expect: {
        // getCurrentProcessInfo walks its own subtree and lists nothing of /proc.
        'getProcessInfo:1': 'Failed to read /proc: Input/output error',
      } },
    // The processor's and the memory's files both failing: the snapshot of
    // either entry names the one the synchronous order reads first.
    { name: 'two faults: both snapshots name the first in the synchronous order',
      env: { FAULT_CALLS: 'open', FAULT_PATHS: '/proc/cpuinfo,/proc/meminfo', FAULT_ERRNO: 'EIO' },
      expect: {
        getAllSystemInfo: 'Failed to read /proc/cpuinfo: Input/output error',
        'promises.getAllSystemInfo': 'Failed to read /proc/cpuinfo: Input/output error',
      } },
    // A host name that is not UTF-8, set in a private UTS namespace.
    { name: 'a host name that is not UTF-8', preload: false,
      wrap: 'unshare -u sh -c \'printf "a\\377b" > /proc/sys/kernel/hostname && exec "$@"\' sh "$@"',
      calls: ['getHostInfo', 'getAllSystemInfo'],
      check: (r) => {
        assert.equal(r.getHostInfo.value.hostName, 'a\uFFFDb');
        assert.equal(r.getAllSystemInfo.value.host.hostName, 'a\uFFFDb');
      } },
    // A boot time before 1970: in a time namespace whose boot-time clock is
    // ahead by more than the time since 1970, /proc/stat prints btime as a
    // wrapped unsigned number.
    { name: 'a boot time before 1970', preload: false,
      // The wall clock and the uptime are read together, before node starts
      // (which a busy machine may take seconds to do).
      wrap: 'unshare -T --boottime 2000000000 sh -c \'echo "$(date +%s.%N) $(cat /proc/uptime)" >&2 && exec "$@"\' sh "$@"',
      calls: ['getHostInfo'],
      check: (r) => {
        const [wall, sinceBoot] = r.stderr.split(' ').map(Number);
        const boot = new Date(r.getHostInfo.value.bootTime).getTime() / 1000;
        assert.ok(boot < 0, `boot time ${boot}`);
        // btime is whole seconds; the uptime figure follows from it.
        assert.ok(Math.abs(wall - sinceBoot - boot) < 2, `boot ${boot}, wall ${wall}, since boot ${sinceBoot}`);
        assert.ok(Math.abs(r.getHostInfo.value.uptime - (r.now - boot)) < 2);
      } },
    // A chip whose first input cannot be opened (a directory): that sensor has
    // no reading, and the one that reads is the temperature. /sys/class is
    // laid anew with the machine's own classes but its sensors.
    { name: 'a temperature input that cannot be opened', preload: false,
      wrap: 'unshare -m --propagation private sh -c \'o=$(mktemp -d) && mount --bind /sys/class "$o" && ' +
        'mount -t tmpfs none /sys/class && for e in "$o"/*; do n=${e##*/}; case $n in hwmon|thermal) ;; ' +
        '*) mkdir /sys/class/$n && mount --bind "$e" /sys/class/$n ;; esac; done && ' +
        'h=/sys/class/hwmon/hwmon0 && mkdir -p $h/temp1_input && echo coretemp > $h/name && ' +
        'echo 45000 > $h/temp2_input && exec "$@"\' sh "$@"',
      calls: ['getCpuInfo', 'getAllSystemInfo', 'metrics.collect'],
      check: (r) => {
        assert.equal(r.getCpuInfo.value.temperature, 45);
        assert.equal(r.getAllSystemInfo.value.cpu.temperature, 45);
        const hwmon = r['metrics.collect'].value.find((f) => f.name === 'node_hwmon_temp_celsius');
        assert.deepEqual(hwmon.samples.map((x) => [x.labels.sensor, x.value]), [['temp2', 45]]);
      } },
    { name: 'a boot time before 1970: start times', preload: false,
      wrap: 'unshare -T --boottime 2000000000 sh -c \'exec "$@"\' sh "$@"',
      calls: ['getCurrentProcessInfo'],
      check: (r) => {
        const start = r.getCurrentProcessInfo.value.startTime;
        assert.ok(Math.abs(start - r.now) < 60, `start ${start}, now ${r.now}`);
      } },
  ];

  test('the fault-injection library is built', () => {
    assert.ok(fs.existsSync(shim), `${shim} is built with the tests (node scripts/build.js --tests)`);
  });

  for (const c of cases) {
    test(c.name, { skip: c.skip ?? (!fs.existsSync(shim) && c.preload !== false) }, () => {
      const calls = c.calls ?? Object.keys(c.expect);
      const results = child(calls, { env: c.env, wrap: c.wrap, preload: c.preload });
      if (c.check !== undefined) {
        for (const call of calls) assert.ok('value' in results[call], `${call}: ${JSON.stringify(results[call])}`);
        c.check(results);
        return;
      }
      for (const call of calls) {
        const got = results[call];
        if (c.same) {
          assert.ok('value' in got, `${call} threw ${got.message}`);
          assert.deepEqual(stable[call](got.value), stable[call](expected()[call].value), call);
          continue;
        }
        const want = c.expect[call];
        assert.equal(got.code, FAIL, `${call}: ${JSON.stringify(got).slice(0, 200)}`);
        if (want instanceof RegExp) assert.match(got.message, want, call);
        else assert.equal(got.message, want, call);
      }
    });
  }
}
