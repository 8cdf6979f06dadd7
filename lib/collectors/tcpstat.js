'use strict';
// tcpstat: the TCP sockets by state, as the node exporter names them.
const { figureCollector } = require('./common');

const TABLE = {
  connection_states: ['node_tcp_connection_states', 'Number of connection states.', 'gauge'],
};

module.exports = figureCollector(TABLE);
