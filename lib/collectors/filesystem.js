'use strict';
// filesystem: space and file nodes per mount, as the node exporter names them.
const { figureCollector } = require('./common');

const TABLE = {
  avail: ['node_filesystem_avail_bytes', 'Filesystem space available to non-root users in bytes.', 'gauge', 'bytes'],
  device_error: ['node_filesystem_device_error',
    'Whether an error occurred while getting statistics for the given device.', 'gauge'],
  files: ['node_filesystem_files', 'Filesystem total file nodes.', 'gauge'],
  files_free: ['node_filesystem_files_free', 'Filesystem total free file nodes.', 'gauge'],
  free: ['node_filesystem_free_bytes', 'Filesystem free space in bytes.', 'gauge', 'bytes'],
  readonly: ['node_filesystem_readonly', 'Filesystem read-only status.', 'gauge'],
  size: ['node_filesystem_size_bytes', 'Filesystem size in bytes.', 'gauge', 'bytes'],
};

module.exports = figureCollector(TABLE);
