'use strict';
// pressure: the stall totals of /proc/pressure in seconds.
const { single } = require('./common');

// Resource, line kind, family suffix, help.
const PRESSURE = [
  ['cpu', 'some', 'cpu_waiting', 'Total time in seconds that processes have waited for CPU time'],
  ['io', 'some', 'io_waiting', 'Total time in seconds that processes have waited due to IO congestion'],
  ['io', 'full', 'io_stalled', 'Total time in seconds no process could make progress due to IO congestion'],
  ['memory', 'some', 'memory_waiting', 'Total time in seconds that processes have waited for memory'],
  ['memory', 'full', 'memory_stalled', 'Total time in seconds no process could make progress due to memory congestion'],
];

function families(outcome, s) {
  // Microseconds to seconds in two steps, as the exporter divides, for the same digits.
  const pressure = new Map(s.pressure.map((p) => [`${p.resource} ${p.kind}`, p.totalUs]));
  return PRESSURE.map(([resource, kind, name, help]) => {
    const us = pressure.get(`${resource} ${kind}`);
    return single(`node_pressure_${name}_seconds_total`, help, 'counter', 'seconds', us === undefined ? null : us / 1000 / 1000);
  });
}

module.exports = { families };
