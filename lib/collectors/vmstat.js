'use strict';
// vmstat: the node exporter's default fields of /proc/vmstat, untyped.
const { family } = require('./common');

const METRIC_NAME = /^[a-zA-Z_][a-zA-Z0-9_]*$/;

function families(outcome, s) {
  return s.vmstat.filter((f) => METRIC_NAME.test(f.key))
    .map((f) => family(`node_vmstat_${f.key}`, `/proc/vmstat information field ${f.key}.`, 'untyped', '',
      [{ labels: {}, value: f.value }]));
}

module.exports = { families };
