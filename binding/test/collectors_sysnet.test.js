'use strict';
// The system and network collectors on trees of their own: a source that
// fails in one leaves the others served, and a hwmon series two chips would
// both give is given once.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const metrics = require('../../lib/metrics');

const fixtures = path.join(__dirname, '..', '..', 'system_info_core', 'test', 'fixtures', 'exporter');

function tree(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sysnet-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  for (const sub of ['proc', 'sys']) fs.mkdirSync(path.join(dir, sub));
  return dir;
}

function put(dir, file, text) {
  fs.mkdirSync(path.dirname(path.join(dir, file)), { recursive: true });
  fs.writeFileSync(path.join(dir, file), text);
}

// A source the kernel gives as a file made a directory: a fault (EISDIR or
// ENOTDIR), never an absence.
const FAULTS = {
  bonding: (d) => fs.mkdirSync(path.join(d, 'sys/class/net/bonding_masters'), { recursive: true }),
  cpufreq: (d) => {
    put(d, 'sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq', '1200000\n');
    fs.mkdirSync(path.join(d, 'sys/devices/system/cpu/cpu0/cpufreq/scaling_driver'));
  },
  dmi: (d) => fs.mkdirSync(path.join(d, 'sys/class/dmi/id/bios_date'), { recursive: true }),
  edac: (d) => fs.mkdirSync(path.join(d, 'sys/devices/system/edac/mc/mc0/ce_count'), { recursive: true }),
  hwmon: (d) => put(d, 'sys/class/hwmon', 'not a directory\n'),
  infiniband: (d) => {
    put(d, 'sys/class/infiniband/mlx4_0/board_id', 'SM_1\n');
    fs.mkdirSync(path.join(d, 'sys/class/infiniband/mlx4_0/fw_ver'));
  },
  ipvs: (d) => fs.mkdirSync(path.join(d, 'proc/net/ip_vs_stats'), { recursive: true }),
  nfs: (d) => put(d, 'proc/net/rpc/nfs', 'net 1 2 3\n'),
  nfsd: (d) => put(d, 'proc/net/rpc/nfsd', 'rc 0 6 18622\nnew_line_of_a_later_kernel 1 2\n'),
  powersupplyclass: (d) => put(d, 'sys/class/power_supply/BAT0/capacity', 'full\n'),
  rapl: (d) => {
    put(d, 'sys/class/powercap/intel-rapl:0/name', 'package-0\n');
    put(d, 'sys/class/powercap/intel-rapl:0/max_energy_range_uj', '262143328850\n');
    fs.mkdirSync(path.join(d, 'sys/class/powercap/intel-rapl:0/energy_uj'));
  },
  schedstat: (d) => fs.mkdirSync(path.join(d, 'proc/schedstat')),
};

test('a source failing in one collector leaves the others served', async (t) => {
  for (const [name, fault] of Object.entries(FAULTS)) {
    await t.test(name, (tt) => {
      const dir = tree(tt);
      fault(dir);
      // A healthy neighbour: the schedstat fixture (bonding's beside schedstat).
      const neighbour = name === 'schedstat' ? 'bonding' : 'schedstat';
      fs.cpSync(path.join(fixtures, neighbour), dir, { recursive: true });
      const options = { procfs: path.join(dir, 'proc'), sysfs: path.join(dir, 'sys'),
        collectors: { disableDefaults: true, enable: [name, neighbour] } };
      const snapshot = metrics.readSnapshot(options);
      const outcome = (n) => snapshot.collectors.find((c) => c.name === n);
      assert.ok(!outcome(name).success, `${name} failed`);
      assert.ok(outcome(name).error.length > 0, `${name} says why`);
      assert.ok(outcome(neighbour).success && !outcome(neighbour).noData, `${neighbour} served`);
      const text = metrics.prometheus(options);
      assert.match(text, new RegExp(`node_scrape_collector_success\\{collector="${name}"\\} 0`));
      assert.match(text, new RegExp(`node_scrape_collector_success\\{collector="${neighbour}"\\} 1`));
      assert.match(text, new RegExp(`^node_${neighbour}_`, 'm'));
    });
  }
});

test('hwmon: chips whose names clean alike give each series once, the first chip\'s', (t) => {
  const dir = tree(t);
  put(dir, 'sys/class/hwmon/hwmon0/name', 'a-b\n');
  put(dir, 'sys/class/hwmon/hwmon0/temp1_input', '1000\n');
  put(dir, 'sys/class/hwmon/hwmon1/name', 'a_b\n');
  put(dir, 'sys/class/hwmon/hwmon1/temp1_input', '2000\n');
  put(dir, 'sys/class/hwmon/hwmon1/temp2_input', '3000\n');
  const families = metrics.collect({ sysfs: path.join(dir, 'sys'), procfs: path.join(dir, 'proc'),
    collectors: { disableDefaults: true, enable: ['hwmon'] } });
  const temps = families.find((f) => f.name === 'node_hwmon_temp_celsius').samples;
  assert.deepEqual(temps.map((s) => [s.labels.sensor, s.value]).sort(), [['temp1', 1], ['temp2', 3]]);
  assert.deepEqual(families.find((f) => f.name === 'node_hwmon_chip_names').samples.map((s) => s.labels),
    [{ chip: 'a_b', chip_name: 'a_b' }]);
});
