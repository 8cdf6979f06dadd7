'use strict';
// The add-on's functions in export order.
module.exports = Object.freeze([
  'getCpuInfo',
  'getGpuInfo',
  'getDiskInfo',
  'getHostInfo',
  'getMemoryInfo',
  'getNetworkInfo',
  'getProcessInfo',
  'getAllSystemInfo',
  'getCurrentNetwork',
  'getCurrentProcessInfo',
]);
