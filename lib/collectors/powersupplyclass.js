'use strict';
// powersupplyclass: each power supply's readings, one family per attribute
// (the figure's key), and its description as an info series.
const { figureCollector } = require('./common');

function describe(key) {
  if (key === 'info') {
    return ['node_power_supply_info', 'info of /sys/class/power_supply/<power_supply>.', 'gauge'];
  }
  return [`node_power_supply_${key}`, `${key} value of /sys/class/power_supply/<power_supply>.`, 'gauge'];
}

module.exports = figureCollector(describe);
