'use strict';
// The families of each collector of the native table, by the node exporter's
// name. Each is required by a literal path, so that bundlers find them.
module.exports = {
  filesystem: require('./filesystem'),
  mdadm: require('./mdadm'),
  nvme: require('./nvme'),
  tapestats: require('./tapestats'),
  textfile: require('./textfile'),
};
