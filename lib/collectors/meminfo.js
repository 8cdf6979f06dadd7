'use strict';
// meminfo: one gauge per /proc/meminfo field, kB fields in bytes.
const { family } = require('./common');

// "Active(anon)" -> "Active_anon", as the node exporter names meminfo fields.
function meminfoName(key) {
  return key.replace(/\((.*)\)/, '_$1');
}

function families(outcome, s) {
  return s.memory.map(({ key, value, kib }) => {
    const name = meminfoName(key) + (kib ? '_bytes' : '');
    // A key no metric name can carry is left out rather than break the text.
    if (!/^[a-zA-Z_][a-zA-Z0-9_]*$/.test(name)) return null;
    return family(`node_memory_${name}`, `Memory information field ${name}.`, 'gauge', kib ? 'bytes' : '',
      [{ labels: {}, value: kib ? value * 1024 : value }]);
  });
}

module.exports = { families, meminfoName };
