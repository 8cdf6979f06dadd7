'use strict';
// filefd: file handles allocated and the limit.
const { single } = require('./common');

function families(outcome, s) {
  return [
    single('node_filefd_allocated', 'File descriptor statistics: allocated.', 'gauge', '', s.filefdAllocated),
    single('node_filefd_maximum', 'File descriptor statistics: maximum.', 'gauge', '', s.filefdMaximum),
  ];
}

module.exports = { families };
