'use strict';
// thermal_zone: each zone's temperature.
const { family } = require('./common');

function families(outcome, s) {
  return [family('node_thermal_zone_temp', 'Zone temperature in Celsius', 'gauge', 'celsius',
    s.thermalZones.map((z) => ({ labels: { type: z.type, zone: z.zone }, value: z.celsius })))];
}

module.exports = { families };
