'use strict';
// mdadm: the md arrays of /proc/mdstat, as the node exporter names them.
const { figureCollector } = require('./common');

const TABLE = {
  blocks: ['node_md_blocks', 'Total number of blocks on device.', 'gauge'],
  blocks_synced: ['node_md_blocks_synced', 'Number of blocks synced on device.', 'gauge'],
  disks: ['node_md_disks', 'Number of active/failed/spare disks of device.', 'gauge'],
  disks_required: ['node_md_disks_required', 'Total number of disks of device.', 'gauge'],
  state: ['node_md_state', 'Indicates the state of md-device.', 'gauge'],
};

module.exports = figureCollector(TABLE);
