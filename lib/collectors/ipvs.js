'use strict';
// ipvs: the IP Virtual Server's totals and each real server's connections.
const { figureCollector } = require('./common');

const TABLE = {
  connections: ['node_ipvs_connections_total', 'The total number of connections made.', 'counter'],
  incoming_packets: ['node_ipvs_incoming_packets_total', 'The total number of incoming packets.', 'counter'],
  outgoing_packets: ['node_ipvs_outgoing_packets_total', 'The total number of outgoing packets.', 'counter'],
  incoming_bytes: ['node_ipvs_incoming_bytes_total', 'The total amount of incoming data.', 'counter', 'bytes'],
  outgoing_bytes: ['node_ipvs_outgoing_bytes_total', 'The total amount of outgoing data.', 'counter', 'bytes'],
  backend_active: ['node_ipvs_backend_connections_active',
    'The current active connections by local and remote address.', 'gauge'],
  backend_inactive: ['node_ipvs_backend_connections_inactive',
    'The current inactive connections by local and remote address.', 'gauge'],
  backend_weight: ['node_ipvs_backend_weight', 'The current backend weight by local and remote address.', 'gauge'],
};

module.exports = figureCollector(TABLE);
