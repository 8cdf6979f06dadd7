'use strict';
// The same functions, returning promises. The reads run as short native steps
// on the module's own threads, the sampling windows are event-loop timers, so
// no thread sleeps, calls run at the same time, and only a pending call keeps
// the process alive.
module.exports = require('./lib/async');
