'use strict';
// rapl: one counter family per powercap zone kind, named after the zone
// ("package", "dram"); the figure's key is the zone's name.
const { figureCollector } = require('./common');

// The node exporter's metric-name sanitising: each run of characters a name
// cannot hold, with the underscores around it, becomes one underscore.
function sanitize(name) {
  return name.replace(/_*[^0-9A-Za-z_]+_*/g, '_');
}

const describe = (zone) => [`node_rapl_${sanitize(`${zone}_joules_total`)}`, `Current RAPL ${zone} value in joules`,
  'counter', 'joules'];

module.exports = figureCollector(describe);
module.exports.sanitize = sanitize;
