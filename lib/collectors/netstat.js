'use strict';
// netstat: the node exporter's default fields of /proc/net/netstat, snmp and
// snmp6, untyped as it gives them.
const { family } = require('./common');

const METRIC_NAME = /^[a-zA-Z_][a-zA-Z0-9_]*$/;

function families(outcome, s) {
  return s.netstat.filter((f) => METRIC_NAME.test(f.protocol + f.key))
    .map((f) => family(`node_netstat_${f.protocol}_${f.key}`, `Statistic ${f.protocol}${f.key}.`, 'untyped', '',
      [{ labels: {}, value: f.value }]));
}

module.exports = { families };
