'use strict';
// The native promises module, required by a literal path so that bundlers
// (esbuild --loader:.node=copy) find and copy it.
module.exports = require('../build/system_info_async.node');
