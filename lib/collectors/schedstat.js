'use strict';
// schedstat: per-processor scheduler time from /proc/schedstat.
const { figureCollector } = require('./common');

const TABLE = {
  running: ['node_schedstat_running_seconds_total', 'Number of seconds CPU spent running a process.', 'counter',
    'seconds'],
  waiting: ['node_schedstat_waiting_seconds_total', 'Number of seconds spent by processing waiting for this CPU.',
    'counter', 'seconds'],
  timeslices: ['node_schedstat_timeslices_total', 'Number of timeslices executed by CPU.', 'counter'],
};

module.exports = figureCollector(TABLE);
