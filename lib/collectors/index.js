'use strict';
// The families of each collector of the native table, by the node exporter's
// name. Each is required by a literal path, so that bundlers find them.
module.exports = {
  arp: require('./arp'),
  conntrack: require('./conntrack'),
  cpu: require('./cpu'),
  diskstats: require('./diskstats'),
  entropy: require('./entropy'),
  filefd: require('./filefd'),
  loadavg: require('./loadavg'),
  meminfo: require('./meminfo'),
  netclass: require('./netclass'),
  netdev: require('./netdev'),
  netstat: require('./netstat'),
  os: require('./os'),
  pressure: require('./pressure'),
  selinux: require('./selinux'),
  sockstat: require('./sockstat'),
  softnet: require('./softnet'),
  stat: require('./stat'),
  textfile: require('./textfile'),
  thermal_zone: require('./thermal_zone'),
  time: require('./time'),
  timex: require('./timex'),
  udp_queues: require('./udp_queues'),
  uname: require('./uname'),
  vmstat: require('./vmstat'),
};
