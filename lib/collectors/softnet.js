'use strict';
// softnet: each processor's row of /proc/net/softnet_stat.
const { family } = require('./common');

function families(outcome, s) {
  const softnet = (name, help, pick) => family(`node_softnet_${name}`, help, 'counter', '',
    s.softnet.map((r) => ({ labels: { cpu: r.cpu }, value: pick(r) })));
  return [
    softnet('dropped_total', 'Number of dropped packets', (r) => r.dropped),
    softnet('processed_total', 'Number of processed packets', (r) => r.processed),
    softnet('times_squeezed_total', 'Number of times processing packets ran out of quota', (r) => r.timeSqueezed),
  ];
}

module.exports = { families };
