'use strict';
// netclass: the interface class, as /sys/class/net shows it (from rtnetlink
// and ethtool of the caller's own namespace on the machine's own sysfs).
const { family } = require('./common');

// rtnetlink's IF_OPER_* as sysfs spells operstate.
const OPERSTATES = ['unknown', 'notpresent', 'down', 'lowerlayerdown', 'testing', 'dormant', 'up'];

// A sysfs directory without the file has none, as the exporter prints it.
function operstateName(code) {
  return code === null || code === undefined ? '' : OPERSTATES[code] ?? 'unknown';
}

function families(outcome, s) {
  const property = (name, type, unit, pick) => family(`node_network_${name}`,
    `Network device property: ${name}`, type, unit, s.links.flatMap((l) => {
      const value = pick(l);
      return value === null || value === undefined ? [] : [{ labels: { device: l.name }, value }];
    }));
  return [
    property('address_assign_type', 'gauge', '', (l) => l.addrAssignType),
    property('carrier', 'gauge', '', (l) => l.carrier),
    property('carrier_changes_total', 'counter', '', (l) => l.carrierChanges),
    property('carrier_down_changes_total', 'counter', '', (l) => l.carrierDownCount),
    property('carrier_up_changes_total', 'counter', '', (l) => l.carrierUpCount),
    property('device_id', 'gauge', '', (l) => l.devId),
    property('dormant', 'gauge', '', (l) => l.dormant),
    property('flags', 'gauge', '', (l) => l.flags),
    property('iface_id', 'gauge', '', (l) => l.index),
    property('iface_link', 'gauge', '', (l) => l.iflink),
    property('iface_link_mode', 'gauge', '', (l) => l.linkMode),
    family('node_network_info', 'Non-numeric data from /sys/class/net/<iface>, value is always 1.', 'gauge', '',
      s.links.map((l) => ({ labels: { address: l.address, broadcast: l.broadcast, device: l.name, duplex: l.duplex,
        ifalias: l.alias, operstate: operstateName(l.operstate) }, value: 1 }))),
    property('mtu_bytes', 'gauge', 'bytes', (l) => l.mtu),
    property('name_assign_type', 'gauge', '', (l) => l.nameAssignType),
    property('net_dev_group', 'gauge', '', (l) => l.group),
    property('protocol_type', 'gauge', '', (l) => l.type),
    // Megabits per second to bytes per second; SPEED_UNKNOWN stays -1 times that.
    property('speed_bytes', 'gauge', 'bytes', (l) => (l.speedMbps === null ? null : l.speedMbps * 125000)),
    property('transmit_queue_length', 'gauge', '', (l) => l.txQueueLength),
    family('node_network_up', "Value is 1 if operstate is 'up', 0 otherwise.", 'gauge', '',
      s.links.map((l) => ({ labels: { device: l.name }, value: OPERSTATES[l.operstate] === 'up' ? 1 : 0 }))),
  ];
}

module.exports = { families };
