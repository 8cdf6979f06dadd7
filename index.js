'use strict';
// The package is the add-on itself: exactly the functions its entry point
// attached, nothing added.
module.exports = require('./build/system_info_node.node');
