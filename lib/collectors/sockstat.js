'use strict';
// sockstat: /proc/net/sockstat and sockstat6, TCP and UDP memory in bytes too.
const { family, single } = require('./common');

const METRIC_NAME = /^[a-zA-Z_][a-zA-Z0-9_]*$/;

function families(outcome, s) {
  const sockstat = [];
  for (const f of s.sockstat) {
    if (!METRIC_NAME.test(f.protocol + f.key)) continue;
    if (f.protocol === 'sockets') {
      if (f.key === 'used') sockstat.push(single('node_sockstat_sockets_used', 'Number of IPv4 sockets in use.', 'gauge', '', f.value));
      continue;
    }
    const state = (key, value) => family(`node_sockstat_${f.protocol}_${key}`,
      `Number of ${f.protocol} sockets in state ${key}.`, 'gauge', key.endsWith('_bytes') ? 'bytes' : '', [{ labels: {}, value }]);
    sockstat.push(state(f.key, f.value));
    // The memory of TCP and UDP is counted in pages.
    if (f.key === 'mem') sockstat.push(state('mem_bytes', f.value * s.pageSize));
  }
  return sockstat;
}

module.exports = { families };
