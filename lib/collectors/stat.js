'use strict';
// stat: the machine-wide counters of /proc/stat.
const { single } = require('./common');

function families(outcome, s) {
  return [
    single('node_boot_time_seconds', 'Node boot time, in unixtime.', 'gauge', 'seconds', s.bootTimeSeconds),
    single('node_context_switches_total', 'Total number of context switches.', 'counter', '', s.contextSwitches),
    single('node_forks_total', 'Total number of forks.', 'counter', '', s.forks),
    single('node_intr_total', 'Total number of interrupts serviced.', 'counter', '', s.interrupts),
    single('node_procs_blocked', 'Number of processes blocked waiting for I/O to complete.', 'gauge', '', s.procsBlocked),
    single('node_procs_running', 'Number of processes in runnable state.', 'gauge', '', s.procsRunning),
  ];
}

module.exports = { families };
