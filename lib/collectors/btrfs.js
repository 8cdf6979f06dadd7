'use strict';
// btrfs: each file system's allocation and devices, as the node exporter
// names them.
const { figureCollector } = require('./common');

const TABLE = {
  info: ['node_btrfs_info', 'Filesystem information', 'gauge'],
  global_rsv_size: ['node_btrfs_global_rsv_size_bytes', 'Size of global reserve.', 'gauge', 'bytes'],
  reserved: ['node_btrfs_reserved_bytes', 'Amount of space reserved for a data type', 'gauge', 'bytes'],
  used: ['node_btrfs_used_bytes', 'Amount of used space by a layout/data type', 'gauge', 'bytes'],
  size: ['node_btrfs_size_bytes', 'Amount of space allocated for a layout/data type', 'gauge', 'bytes'],
  allocation_ratio: ['node_btrfs_allocation_ratio', 'Data allocation ratio for a layout/data type', 'gauge'],
  device_size: ['node_btrfs_device_size_bytes', 'Size of a device that is part of the filesystem.', 'gauge', 'bytes'],
  device_unused: ['node_btrfs_device_unused_bytes', 'Unused bytes unused on a device that is part of the filesystem.',
    'gauge', 'bytes'],
  device_errors: ['node_btrfs_device_errors_total', 'Errors reported for the device', 'counter'],
};

module.exports = figureCollector(TABLE);
