'use strict';
// conntrack: the connection tracking table and its statistics.
const { single } = require('./common');

// /proc/net/stat/nf_conntrack columns the node exporter reports, with its help.
const CONNTRACK_STATS = [
  ['drop', 'Number of packets dropped due to conntrack failure.'],
  ['early_drop', 'Number of dropped conntrack entries to make room for new ones, if maximum table size was reached.'],
  ['found', 'Number of searched entries which were successful.'],
  ['ignore', 'Number of packets seen which are already connected to a conntrack entry.'],
  ['insert', 'Number of entries inserted into the list.'],
  ['insert_failed', 'Number of entries for which list insertion was attempted but failed.'],
  ['invalid', 'Number of packets seen which can not be tracked.'],
  ['search_restart', 'Number of conntrack table lookups which had to be restarted due to hashtable resizes.'],
];

function families(outcome, s) {
  const conntrack = new Map(s.conntrackStats.map((f) => [f.key, f.value]));
  return [
    single('node_nf_conntrack_entries', 'Number of currently allocated flow entries for connection tracking.', 'gauge', '',
      s.conntrackEntries),
    single('node_nf_conntrack_entries_limit', 'Maximum size of connection tracking table.', 'gauge', '', s.conntrackLimit),
    ...CONNTRACK_STATS.map(([key, help]) => single(`node_nf_conntrack_stat_${key}`, help, 'gauge', '', conntrack.get(key))),
  ];
}

module.exports = { families };
