'use strict';
// cpu: node_cpu_seconds_total and node_cpu_guest_seconds_total from the
// processor rows of /proc/stat, in seconds of USER_HZ ticks, and the thermal
// throttling counts of each package and core; with cpu.info, node_cpu_info
// for each processor of /proc/cpuinfo.
const { family, figureFamilies } = require('./common');

const TABLE = {
  core_throttles: ['node_cpu_core_throttles_total', 'Number of times this CPU core has been throttled.', 'counter'],
  package_throttles: ['node_cpu_package_throttles_total', 'Number of times this CPU package has been throttled.', 'counter'],
  // With the cpu.info option.
  info: ['node_cpu_info', 'CPU information from /proc/cpuinfo.', 'gauge'],
};

const CPU_MODES = ['user', 'nice', 'system', 'idle', 'iowait', 'irq', 'softirq', 'steal'];
const GUEST_MODES = [[8, 'user'], [9, 'nice']];

function families(outcome, s) {
  const seconds = [];
  const guest = [];
  for (const row of s.cpus) {
    CPU_MODES.forEach((mode, i) => {
      if (row.ticks[i] !== null) seconds.push({ labels: { cpu: row.cpu, mode }, value: row.ticks[i] / s.ticksPerSecond });
    });
    for (const [i, mode] of GUEST_MODES) {
      if (row.ticks[i] !== null) guest.push({ labels: { cpu: row.cpu, mode }, value: row.ticks[i] / s.ticksPerSecond });
    }
  }
  return [
    family('node_cpu_seconds_total', 'Seconds the CPUs spent in each mode.', 'counter', 'seconds', seconds),
    guest.length > 0 ? family('node_cpu_guest_seconds_total', 'Seconds the CPUs spent in guests (VMs) for each mode.',
      'counter', 'seconds', guest) : null,
    ...figureFamilies(outcome.figures, TABLE),
  ];
}

module.exports = { families };
