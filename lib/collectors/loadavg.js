'use strict';
// loadavg: the three load averages.
const { single } = require('./common');

function families(outcome, s) {
  return [
    single('node_load1', '1m load average.', 'gauge', '', s.load[0]),
    single('node_load15', '15m load average.', 'gauge', '', s.load[2]),
    single('node_load5', '5m load average.', 'gauge', '', s.load[1]),
  ];
}

module.exports = { families };
