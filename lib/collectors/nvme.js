'use strict';
// nvme: one info series per NVMe controller, as the node exporter names it.
const { figureCollector } = require('./common');

const TABLE = {
  info: ['node_nvme_info', 'Non-numeric data from /sys/class/nvme/<device>, value is always 1.', 'gauge'],
};

module.exports = figureCollector(TABLE);
