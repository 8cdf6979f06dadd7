'use strict';
// netdev: each interface's /proc/net/dev counters (from rtnetlink on the
// machine's own procfs), less loopback by default, as the node exporter
// chooses; netdev.deviceInclude or deviceExclude choose otherwise.
const { family, figureFamilies, labelValue } = require('./common');

const IGNORED_INTERFACE = /^lo$/;

// /proc/net/dev columns: 8 receive, then 8 transmit.
const NET_FIELDS = [
  'receive_bytes', 'receive_packets', 'receive_errs', 'receive_drop', 'receive_fifo', 'receive_frame',
  'receive_compressed', 'receive_multicast',
  'transmit_bytes', 'transmit_packets', 'transmit_errs', 'transmit_drop', 'transmit_fifo', 'transmit_colls',
  'transmit_carrier', 'transmit_compressed',
];

const TABLE = {
  receive_nohandler: ['node_network_receive_nohandler_total', 'Network device statistic receive_nohandler.', 'counter'],
};

function families(outcome, s, options = {}) {
  const { netdevInclude = null, netdevExclude = IGNORED_INTERFACE } = options;
  const kept = (name) => (netdevInclude !== null ? netdevInclude.test(name) : !netdevExclude.test(name));
  const interfaces = s.interfaces.filter((n) => kept(n.name));
  return [
    ...NET_FIELDS.map((field, i) => family(`node_network_${field}_total`, `Network device statistic ${field}.`,
      'counter', field.endsWith('_bytes') ? 'bytes' : '',
      interfaces.map((n) => ({ labels: { device: n.name }, value: n.fields[i] })))),
    ...figureFamilies(outcome.figures.filter((f) => kept(labelValue(f.labels, 'device'))), TABLE),
  ];
}

module.exports = { families, IGNORED_INTERFACE };
