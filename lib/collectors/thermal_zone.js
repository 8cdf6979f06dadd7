'use strict';
// thermal_zone: each zone's temperature and each cooling device's state.
const { family, figureFamilies } = require('./common');

const TABLE = {
  cooling_cur_state: ['node_cooling_device_cur_state', 'Current throttle state of the cooling device', 'gauge'],
  cooling_max_state: ['node_cooling_device_max_state', 'Maximum throttle state of the cooling device', 'gauge'],
};

function families(outcome, s) {
  return [family('node_thermal_zone_temp', 'Zone temperature in Celsius', 'gauge', 'celsius',
    s.thermalZones.map((z) => ({ labels: { type: z.type, zone: z.zone }, value: z.celsius }))),
  ...figureFamilies(outcome.figures, TABLE)];
}

module.exports = { families };
