'use strict';
// The Windows x64 modules (cross-built into build-win32/) in the official
// node.exe under Wine: the entries, the CLI and the errors as on Linux, and
// every figure that Wine takes from Linux checked against Linux read at the
// same moment (the guest reads it through drive Z: around each call, or this
// side reads it around the guest's run). What Wine cannot show is covered by
// the readers' recorded-answer tests (system_info_core/test/windows/).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');
const { wine, windowsNode, windowsPath, runWindows, runWindowsNode } = require('./wine');
const { buildWindows } = require('../../scripts/build');
const names = require('../../lib/names');
const { badCallErrors, BAD_ARGUMENTS } = require('./windows_guest');

const root = path.resolve(__dirname, '../..');
const skip = process.env.SYSTEM_INFO_SKIP_WINE ? 'SYSTEM_INFO_SKIP_WINE is set'
  : !wine && !process.env.CI ? 'wine is not installed' : false;

let scratch;
let pkg;
let buildDir;

// A package folder as installed, with the Windows modules as its local build.
function windowsPackage(buildDir) {
  const dir = path.join(scratch, 'system_info_node');
  for (const entry of ['package.json', 'index.js', 'index.mjs', 'promises.js', 'promises.mjs', 'metrics.js',
    'metrics.mjs', 'lib', 'bin', 'scripts/build.js']) {
    fs.cpSync(path.join(root, entry), path.join(dir, entry), { recursive: true });
  }
  fs.mkdirSync(path.join(dir, 'build'));
  for (const file of fs.readdirSync(buildDir).filter((f) => f.endsWith('.node'))) {
    fs.copyFileSync(path.join(buildDir, file), path.join(dir, 'build', file));
  }
  return dir;
}

function guest(mode, ...args) {
  const r = runWindowsNode(path.join(__dirname, 'windows_guest.js'), [windowsPath(pkg), mode, ...args]);
  assert.equal(r.status, 0, `guest ${mode} under Wine: ${r.stderr}${r.stdout}`);
  return JSON.parse(r.stdout);
}

test.before(() => {
  if (skip) return;
  assert.ok(wine, 'wine is installed (.ci/run installs it)');
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'system-info-windows-'));
  buildDir = buildWindows();
  pkg = windowsPackage(buildDir);
  windowsNode();
});
test.after(() => scratch && fs.rmSync(scratch, { recursive: true, force: true }));

test('node.exe loads exactly the ten functions with their shapes, the promises entry alike; metrics say they are ' +
  'Linux-only; bad arguments fail as on Linux', { skip }, async (t) => {
  const r = guest('entries');
  t.diagnostic(`node.exe ${r.node}`);
  assert.match(r.node, /^v\d+\.\d+\.\d+ win32 x64$/);
  assert.deepEqual(r.exports, names);
  assert.deepEqual(r.promises, names);
  assert.deepEqual(r.placeholder, { pid: 4294967295, name: 'Unknown', startTime: 0, runTime: 0, usedMemory: 0 });
  for (const error of r.metricsErrors) {
    assert.equal(error && error.code, 'ERR_SYSTEM_INFO_UNSUPPORTED_PLATFORM');
    assert.match(error.message, /Linux only for now \(this is win32\)/);
  }
  // The same calls on the Linux build give the same errors, sync and promise.
  const linux = await badCallErrors(require('../..'), require('../../promises'));
  for (const [i, errors] of linux.entries()) {
    assert.ok(errors.sync && errors.promise);
    assert.deepEqual(r.badCalls[i], errors, `getProcessInfo(${JSON.stringify(BAD_ARGUMENTS[i])})`);
  }
});

// /proc/stat's first line: busy and total ticks (guest time is in user).
function statTotals(text) {
  const [, ...fields] = text.split('\n')[0].trim().split(/\s+/);
  const v = fields.slice(0, 8).map(Number);
  const idle = v[3] + v[4];
  const total = v.reduce((a, b) => a + b, 0);
  return { busy: total - idle, total };
}

// "key: value" lines of /proc/cpuinfo, one object per processor.
function cpuinfoEntries(text) {
  return text.split('\n\n').filter((b) => b.trim()).map((block) => Object.fromEntries(block.split('\n')
    .map((line) => line.split(/\s*:\s*/, 2)).filter((kv) => kv.length === 2)));
}

// Interfaces with IPv4 and IPv6 addresses as prefix lengths, as Linux has them.
function linuxAddresses() {
  const out = {};
  for (const [name, list] of Object.entries(os.networkInterfaces())) {
    out[name] = list.map((a) => `${a.address}/${a.cidr.split('/')[1]}`).sort();
  }
  return out;
}

test('figures Wine takes from Linux match Linux read at the same moment', { skip }, (t) => {
  const addressesBefore = linuxAddresses();
  const hostName = os.hostname();
  const spaceBefore = fs.statfsSync('/');
  const g = guest('figures');
  const spaceAfter = fs.statfsSync('/');
  const addressesAfter = linuxAddresses();
  const row = (figure, windows, linux) => t.diagnostic(`${figure}: ${windows} | Linux ${linux}`);

  // Processor: counts, brand and MHz from /proc/cpuinfo.
  const entries = cpuinfoEntries(g.cpuinfo);
  const cores = new Set(entries.map((e) => `${e['physical id']}/${e['core id']}`));
  const physical = entries.every((e) => e['core id'] !== undefined) ? cores.size : entries.length;
  const cpu = g.cpu[0].result;
  assert.equal(cpu.logicalCores, entries.length);
  assert.equal(cpu.physicalCores, physical);
  assert.equal(cpu.modelName, entries[0]['model name'].trim());
  const mhz = entries.map((e) => Number(e['cpu MHz'])).filter(Number.isFinite);
  const maxFile = '/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq';
  if (fs.existsSync(maxFile)) mhz.push(Number(fs.readFileSync(maxFile, 'utf8')) / 1000);
  assert.ok(cpu.frequency * 1000 >= Math.min(...mhz) * 0.5 && cpu.frequency * 1000 <= Math.max(...mhz) * 1.5,
    `${cpu.frequency} GHz against ${mhz.join(', ')} MHz`);
  row('logical/physical cores', `${cpu.logicalCores}/${cpu.physicalCores}`, `${entries.length}/${physical}`);
  row('brand', cpu.modelName, entries[0]['model name']);
  row('frequency', `${cpu.frequency.toFixed(3)} GHz`, `${mhz[0]} MHz`);

  // Usage: each window lies inside one of Linux's; on a machine as busy as a
  // test run's, a loose bound against the average over the whole run.
  const first = statTotals(g.cpu[0].before);
  const last = statTotals(g.cpu.at(-1).after);
  const linuxUsage = (100 * (last.busy - first.busy)) / Math.max(1, last.total - first.total);
  const windowsUsage = g.cpu.reduce((sum, c) => sum + c.result.usage, 0) / g.cpu.length;
  assert.ok(Math.abs(windowsUsage - linuxUsage) <= 35, `usage ${windowsUsage} against Linux ${linuxUsage}`);
  row('processor usage', `${windowsUsage.toFixed(1)} %`, `${linuxUsage.toFixed(1)} %`);

  // Memory total, in MiB as the record has it.
  const memTotal = Number(/^MemTotal:\s+(\d+) kB/m.exec(g.meminfo)[1]);
  assert.ok(Math.abs(g.memory.total - memTotal / 1024) <= 1, `${g.memory.total} MiB against ${memTotal} kB`);
  row('total memory', `${g.memory.total} MiB`, `${memTotal} kB`);

  // Host name, uptime and boot time.
  assert.equal(g.host.hostName.toLowerCase(), hostName.toLowerCase());
  const upBefore = Number(g.uptimeBefore.split(' ')[0]);
  const upAfter = Number(g.uptimeAfter.split(' ')[0]);
  assert.ok(g.host.uptime >= Math.floor(upBefore) - 2 && g.host.uptime <= Math.ceil(upAfter) + 2,
    `uptime ${g.host.uptime} against ${upBefore}..${upAfter}`);
  const btime = Number(/^btime (\d+)/m.exec(g.stat)[1]);
  const boot = Date.parse(g.host.bootTime) / 1000;
  assert.ok(Math.abs(boot - btime) <= 2, `boot ${g.host.bootTime} against btime ${btime}`);
  assert.equal(g.host.osName, 'Windows_NT');
  row('host name', g.host.hostName, hostName);
  row('uptime', `${g.host.uptime} s`, `${upBefore}..${upAfter} s`);
  row('boot time', g.host.bootTime, new Date(btime * 1000).toISOString());

  // Interfaces: other tests add and remove interfaces of their own, so only
  // those present all through are compared.
  const byName = new Map(g.networks.map((n) => [n.name, n]));
  const steady = Object.keys(g.countersBefore).filter((n) => n in g.countersAfter && n in addressesBefore ===
    n in addressesAfter);
  for (const name of steady) {
    const n = byName.get(name);
    assert.ok(n, `interface ${name} is listed`);
    const before = g.countersBefore[name];
    const after = g.countersAfter[name];
    const mac = /^([0-9a-f]{2}:){5}[0-9a-f]{2}$/.test(before.mac) ? before.mac : '00:00:00:00:00:00';
    assert.equal(n.macAddr, mac, `${name} MAC`);
    const mib = (bytes) => Math.round((bytes / 1048576) * 100) / 100;
    assert.ok(n.totalUpload >= mib(before.tx) - 0.01 && n.totalUpload <= mib(after.tx) + 0.01,
      `${name} sent ${n.totalUpload} MiB against ${before.tx}..${after.tx} bytes`);
    assert.ok(n.totalDownload >= mib(before.rx) - 0.01 && n.totalDownload <= mib(after.rx) + 0.01,
      `${name} received ${n.totalDownload} MiB against ${before.rx}..${after.rx} bytes`);
    const same = JSON.stringify(addressesBefore[name]) === JSON.stringify(addressesAfter[name]);
    if (same && addressesBefore[name]) {
      const ours = n.ipInfo.map((a) => `${a.ipAddress}/${a.netmask}`).sort();
      assert.deepEqual(ours, addressesBefore[name], `${name} addresses`);
    }
  }
  // IPv4 addresses first, as on Linux.
  for (const n of g.networks) {
    const families = n.ipInfo.map((a) => (a.ipAddress.includes(':') ? 6 : 4));
    assert.deepEqual(families, [...families].sort(), `${n.name}: ${n.ipInfo.map((a) => a.ipAddress).join(' ')}`);
  }
  const lo = byName.get('lo');
  assert.ok(lo, 'the loopback interface is listed');
  assert.ok(g.ticksDuring >= 2, `the timers ran during the promise's window (${g.ticksDuring} ticks)`);
  assert.ok(lo.upload > 0 && lo.download > 0, `traffic sent during the window shows: ${lo.upload} KiB/s`);
  row('interfaces compared', steady.join(' '), `${Object.keys(g.countersAfter).length} in /sys/class/net`);
  row('lo during the window', `${lo.upload} KiB/s up, ${lo.download} KiB/s down`, 'UDP sent by the guest');

  // The default route's interface: the current network when it is the one
  // interface besides loopback with an IPv4 address.
  const routes = g.route.split('\n').slice(1).map((l) => l.trim().split(/\s+/)).filter((f) => f[1] === '00000000');
  const withV4 = g.networks.filter((n) => n.name !== 'lo' && n.ipInfo.some((a) => a.ipAddress.includes('.')));
  if (routes.length > 0) {
    const defaultName = routes[0][0];
    assert.ok(byName.has(defaultName), `the default route's interface ${defaultName} is listed`);
    if (withV4.length === 1) assert.equal(g.current.name, defaultName);
    row('default route', g.current.name, defaultName);
  }

  // Space of the drive mapped to /.
  if (g.disk !== null) {
    const z = g.disk.disks.find((d) => /^Z:?\\?$/i.test(d.mount) || /^Z:/i.test(d.mount));
    assert.ok(z, `drive Z: is listed: ${g.disk.disks.map((d) => d.mount).join(', ')}`);
    const gib = (s) => (s.blocks * s.bsize) / 1024 ** 3;
    // Whole GiB in the record.
    assert.ok(Math.abs(z.totalSpace - gib(spaceBefore)) < 1, `Z: ${z.totalSpace} GiB against / ${gib(spaceBefore)} GiB`);
    const freeLo = Math.min(spaceBefore.bavail, spaceAfter.bavail) * spaceBefore.bsize / 1024 ** 3;
    const freeHi = Math.max(spaceBefore.bavail, spaceAfter.bavail) * spaceBefore.bsize / 1024 ** 3;
    assert.ok(z.freeSpace > freeLo - 1.5 && z.freeSpace < freeHi + 1.5,
      `Z: free ${z.freeSpace} GiB against ${freeLo}..${freeHi} GiB`);
    row('drive Z: (/) total, free', `${z.totalSpace}, ${z.freeSpace} GiB`,
      `${gib(spaceBefore).toFixed(2)}, ${freeLo.toFixed(2)}..${freeHi.toFixed(2)} GiB`);
  } else {
    assert.fail(`getDiskInfo failed under Wine: ${JSON.stringify(g.diskError)}`);
  }
});

test('a process tree started inside Wine: children and grandchild nested under the caller', { skip }, () => {
  const g = guest('tree');
  assert.equal(g.tree.pid, g.self);
  assert.equal(g.tree.name, 'node.exe');
  // Wine may start a helper of its own (explorer.exe for the desktop) as a
  // child of the first program that needs one.
  const kids = (g.tree.subList || []).filter((p) => p.name === 'node.exe');
  assert.deepEqual(kids.map((p) => p.pid).sort((a, b) => a - b), [...g.children].sort((a, b) => a - b),
    JSON.stringify(g.tree.subList.map((p) => [p.pid, p.name])));
  const first = kids.find((p) => p.pid === g.children[0]);
  assert.deepEqual((first.subList || []).map((p) => [p.pid, p.name]), [[g.grandchild, 'node.exe']]);
  for (const p of [g.tree, ...kids]) {
    assert.equal(p.name, 'node.exe');
    assert.ok(p.usedMemory > 1, `${p.pid} uses ${p.usedMemory} MiB`);
    assert.ok(p.startTime > 1e9 && p.runTime >= 0);
  }
  assert.equal(g.current.pid, g.self);
  assert.equal(g.grandchildAlone.pid, g.grandchild);
  assert.equal(g.grandchildAlone.subList, undefined);
  // The CLI draws the same tree, with the CLI's own process as one more child.
  const lines = g.cliTree.trim().split(/\r?\n/);
  assert.equal(lines[0], `node.exe(${g.self})`);
  assert.equal(lines.filter((l) => l.includes('node.exe(')).length, 5, g.cliTree);
  for (const pid of g.children) assert.ok(lines.some((l) => /^[├└]─ node\.exe\((\d+)\)$/.test(l) && l.includes(`(${pid})`)));
  assert.ok(lines.some((l) => new RegExp(`^[│ ]  └─ node\\.exe\\(${g.grandchild}\\)$`).test(l)), g.cliTree);
});

test('the promises entry used only from Workers stays loaded in node.exe however the Workers end', { skip }, () => {
  // Before each module pinned itself these faulted in node.exe (the freed
  // module's code run by its own threads): nearly every terminated Worker,
  // process.exit() in a Worker, and now and then a run of ended Workers.
  for (const mode of ['workerTerminated', 'workerExit']) {
    assert.deepEqual(guest(mode), { said: 'again', alive: true }, mode);
  }
  const { workers, before, after } = guest('fiftyWorkers', `threads-${process.pid}-${Date.now()}`);
  assert.equal(workers, 50);
  // The pool's threads (at most four) and Wine's and libuv's helpers started
  // by the first Worker are there before the count; the other 49 Workers
  // leave at most a few more, not threads of their own.
  assert.ok(after - before <= 8, `threads ${before} -> ${after} over 49 Workers`);
});

test('a promise settles while another thread holds the loader lock, as a library slow to start does', { skip }, () => {
  // The reader loading DXGI holds it for 100 ms and more under Wine. Before
  // the modules bound their imports at load and looked ntdll's functions up
  // once, the first timer call on the JavaScript thread and every read
  // waited for it.
  const lockDir = fs.mkdtempSync(path.join(scratch, 'lock-'));
  const r = runWindowsNode(path.join(__dirname, 'windows_guest.js'),
    [windowsPath(pkg), 'loaderLockHeld', windowsPath(path.join(buildDir, 'loader_lock_holder.dll'))],
    { env: { LOADER_LOCK_DIR: windowsPath(lockDir) } });
  assert.equal(r.status, 0, `${r.stderr}${r.stdout}`);
  assert.deepEqual(JSON.parse(r.stdout), { settledWhileHeld: true, cpu: 'object', memory: 'object' });
});

test('a zone Windows cannot name is the zone the machine is in now, not a failed host record', { skip }, () => {
  // Wine gives no time-zone key for these Linux zones.
  const script = 'const m = require(process.argv[1]); const zones = [];' +
    'for (const f of [() => m.getHostInfo(), () => m.getAllSystemInfo().host]) {' +
    '  try { zones.push(f().timeZone); } catch (e) { zones.push("error: " + e.message); } }' +
    'console.log(JSON.stringify(zones));';
  for (const tz of ['Australia/Lord_Howe', 'America/Scoresbysund']) {
    const r = runWindows(windowsNode(), ['-e', script, windowsPath(pkg)], { env: { TZ: tz } });
    assert.equal(r.status, 0, r.stderr);
    const zones = JSON.parse(r.stdout);
    for (const zone of zones) assert.match(zone, /^(UTC|Etc\/GMT([+-]\d{1,2})?)$/, `${tz}: ${zone}`);
  }
});

const cli = (args) => runWindowsNode(path.join(pkg, 'bin', 'system-info.js'), args, { cwd: pkg });

test('the CLI in node.exe: --json with the shapes, a section, tree, and the same usage errors as on Linux',
  { skip }, () => {
    const { byFunction } = require('./shapes');
    const all = cli(['--json']);
    assert.equal(all.status, 0, all.stderr);
    const snapshot = JSON.parse(all.stdout);
    snapshot.host.bootTime = new Date(snapshot.host.bootTime);
    byFunction.getAllSystemInfo(snapshot);

    // The host line names the system of the module's host record, even
    // where the current folder's drive holds Linux's /etc/os-release.
    const host = cli(['host']);
    assert.equal(host.status, 0, host.stderr);
    const hostLine = host.stdout.split(/\r?\n/)[0];
    assert.ok(hostLine.includes(`${snapshot.host.osName} ${snapshot.host.osVersion}`), hostLine);
    const linuxName = /^PRETTY_NAME="?([^"\n]+)"?$/m.exec(fs.readFileSync('/etc/os-release', 'utf8'));
    if (linuxName) assert.ok(!hostLine.includes(linuxName[1]), hostLine);

    const memory = cli(['memory']);
    assert.equal(memory.status, 0, memory.stderr);
    assert.match(memory.stdout, /Memory/);

    // Wine has no System Idle Process to list the processes below.
    const processes = cli(['processes']);
    assert.equal(processes.status, 0, processes.stderr);
    assert.match(processes.stdout, /Processes[\s\S]*no process 0 to list the processes below/);
    const linuxCli = (args) => spawnSync(process.execPath, [path.join(root, 'bin', 'system-info.js'), ...args],
      { encoding: 'utf8' });
    for (const args of [['--bogus'], ['nosuch'], ['--watch', 'x'], ['tree', '4294967295'], ['tree', '1', '2']]) {
      const windows = cli(args);
      const linux = linuxCli(args);
      assert.equal(windows.status, linux.status, args.join(' '));
      assert.equal(windows.stderr, linux.stderr, args.join(' '));
    }
    const serve = cli(['serve']);
    assert.equal(serve.status, 1);
    assert.match(serve.stderr, /^system-info serve: ERR_SYSTEM_INFO_UNSUPPORTED_PLATFORM: .*Linux only/);
  });

test('the module binds Node-API to its host, whatever the host is named (Electron)', { skip }, () => {
  const host = path.join(scratch, 'renamed-host.exe');
  fs.copyFileSync(windowsNode(), host);
  const r = runWindows(host, ['-e', `const m = require(${JSON.stringify(windowsPath(path.join(pkg, 'build',
    'system_info_node.node')))}); console.log(JSON.stringify([process.execPath, Object.keys(m).length, ` +
    'm.getMemoryInfo().total]))'], { cwd: scratch });
  assert.equal(r.status, 0, r.stderr);
  const [exe, count, total] = JSON.parse(r.stdout);
  assert.match(exe, /renamed-host\.exe$/);
  assert.equal(count, names.length);
  assert.ok(total > 0);
});
