'use strict';
// hwmon: the families of every hardware monitor chip. They are named by what
// the chip has, so each figure's key is "<family name>\n<help>" as the
// native reader builds them by the node exporter's rules.
const { figureCollector } = require('./common');

function describe(key) {
  const cut = key.indexOf('\n');
  const name = key.slice(0, cut);
  return [name, key.slice(cut + 1), name.endsWith('_total') ? 'counter' : 'gauge'];
}

module.exports = figureCollector(describe);
