'use strict';
// Loaded with `node -r` into the command-line tool by cli.test.js: changes
// what the module returns in the child only, for the case named in
// SYSTEM_INFO_CLI_CASE ("," separated).
const info = require('../..');

const cases = new Set((process.env.SYSTEM_INFO_CLI_CASE || '').split(','));

// The tool believes it writes to a terminal (no real one is needed to see
// which escape sequences it writes).
if (cases.has('tty')) {
  Object.defineProperty(process.stdout, 'isTTY', { value: true });
  Object.defineProperty(process.stdout, 'columns', { value: 80 });
}

// The second reading of memory fails as a failed read does.
if (cases.has('failing-refresh')) {
  const real = info.getMemoryInfo;
  let calls = 0;
  info.getMemoryInfo = () => {
    if (++calls === 2) {
      const error = new Error('Failed to read /proc/meminfo: Input/output error');
      error.code = 'GenericFailure';
      throw error;
    }
    return real();
  };
}

// Every name the machine's users choose, written to take over a terminal.
const EVIL = '\x1b[2J\x1b]0;owned\x07line\nnext\x7f\x9b31m';
exports.EVIL = EVIL;

const process_ = (pid, usedMemory, subList) => ({
  pid, name: `${EVIL}${pid}`, startTime: 1700000000, runTime: 60, usedMemory, memoryUsage: usedMemory / 100, subList,
});
// Ten processes three levels deep; memory grows with the pid, so the table's
// order is known.
const TREE = process_(1, 1, [
  process_(2, 2, [process_(5, 5, []), process_(6, 6, [process_(9, 9, []), process_(10, 10, [])])]),
  process_(3, 3, [process_(7, 7, [])]),
  process_(4, 4, [process_(8, 8, [])]),
]);
exports.TREE = TREE;

if (cases.has('evil-names')) {
  const host = info.getHostInfo;
  const disk = info.getDiskInfo;
  const networks = info.getNetworkInfo;
  const current = info.getCurrentNetwork;
  const evilNetwork = (n) => ({ ...n, name: `${EVIL}${n.name}` });
  const evilDisk = (d) => ({ ...d, disks: d.disks.map((x) => ({ ...x, name: EVIL, mount: `/mnt/${EVIL}` })) });
  info.getHostInfo = () => ({ ...host(), hostName: EVIL, timeZone: EVIL });
  info.getDiskInfo = () => evilDisk(disk());
  info.getNetworkInfo = () => networks().map(evilNetwork);
  info.getCurrentNetwork = () => evilNetwork(current());
  info.getProcessInfo = () => JSON.parse(JSON.stringify(TREE));
  info.getGpuInfo = () => ({ model: EVIL, memoryTotal: 512 });
  const all = info.getAllSystemInfo;
  info.getAllSystemInfo = () => {
    const real = all();
    return {
      ...real,
      host: { ...real.host, hostName: EVIL, timeZone: EVIL },
      disk: evilDisk(real.disk),
      networks: real.networks.map(evilNetwork),
      currentNetwork: evilNetwork(real.currentNetwork),
      gpu: { model: EVIL, memoryTotal: 512 },
    };
  };
}

// A machine whose lists are known: two volumes, three interfaces with three
// addresses each, and the ten processes of TREE.
if (cases.has('crowded')) {
  const all = info.getAllSystemInfo;
  const address = (i, j) => ({ ipAddress: `10.0.${i}.${j}`, netmask: 24 });
  const network = (name, i) => ({
    name, macAddr: `02:00:00:00:00:0${i}`, upload: 0, download: 0, totalUpload: 1, totalDownload: 1,
    ipInfo: [1, 2, 3].map((j) => address(i, j)),
  });
  const networks = ['eth0', 'eth1', 'eth2'].map(network);
  info.getProcessInfo = () => JSON.parse(JSON.stringify(TREE));
  info.getAllSystemInfo = () => {
    const real = all();
    const volume = { name: '/dev/vda', mount: '/', totalSpace: 100, usedSpace: 50, freeSpace: 50, usage: 50 };
    return {
      ...real,
      disk: { ...real.disk, disks: [volume, { ...volume, name: '/dev/vdb', mount: '/data' }] },
      networks,
      currentNetwork: networks[0],
    };
  };
}
