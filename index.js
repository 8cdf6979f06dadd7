'use strict';
// The package is the add-on itself: exactly the functions its entry point
// attached, nothing added. lib/load.js picks the binary for this machine.
module.exports = require('./lib/load')('system_info_node');
