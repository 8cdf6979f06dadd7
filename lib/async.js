'use strict';
// The native promises module, found by the same loader as the main one (a
// local build, else the prebuilt binary for this machine).
module.exports = require('./load')('system_info_async');
