'use strict';
// arp: the entries of /proc/net/arp by device.
const { family } = require('./common');

function families(outcome, s) {
  return [family('node_arp_entries', 'ARP entries by device', 'gauge', '',
    s.arpEntries.map((e) => ({ labels: { device: e.device }, value: e.count })))];
}

module.exports = { families };
