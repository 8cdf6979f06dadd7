'use strict';
// nfs: the NFS client's network, RPC and per-procedure counts.
const { figureCollector } = require('./common');

const TABLE = {
  connections: ['node_nfs_connections_total', 'Total number of NFSd TCP connections.', 'counter'],
  packets: ['node_nfs_packets_total', 'Total NFSd network packets (sent+received) by protocol type.', 'counter'],
  rpcs: ['node_nfs_rpcs_total', 'Total number of RPCs performed.', 'counter'],
  retransmissions: ['node_nfs_rpc_retransmissions_total', 'Number of RPC transmissions performed.', 'counter'],
  refreshes: ['node_nfs_rpc_authentication_refreshes_total', 'Number of RPC authentication refreshes performed.',
    'counter'],
  requests: ['node_nfs_requests_total', 'Number of NFS procedures invoked.', 'counter'],
};

module.exports = figureCollector(TABLE);
