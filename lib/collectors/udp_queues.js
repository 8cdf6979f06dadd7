'use strict';
// udp_queues: bytes queued on the UDP sockets of each family.
const { family } = require('./common');

function families(outcome, s) {
  return [family('node_udp_queues', 'Number of allocated memory in the kernel for UDP datagrams in bytes.', 'gauge', 'bytes',
    s.udpQueues.flatMap((q) => [{ labels: { ip: q.ip, queue: 'rx' }, value: q.rx },
      { labels: { ip: q.ip, queue: 'tx' }, value: q.tx }]))];
}

module.exports = { families };
