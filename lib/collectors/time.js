'use strict';
// time: the wall clock, the zone in force and the clock sources.
const { family, single } = require('./common');

function families(outcome, s) {
  return [
    family('node_time_clocksource_available_info',
      "Available clocksources read from '/sys/devices/system/clocksource'.", 'gauge', '',
      s.clocksources.flatMap((c) => c.available.map((name) => ({ labels: { clocksource: name, device: c.device }, value: 1 })))),
    family('node_time_clocksource_current_info', "Current clocksource read from '/sys/devices/system/clocksource'.",
      'gauge', '', s.clocksources.filter((c) => c.current !== '')
        .map((c) => ({ labels: { clocksource: c.current, device: c.device }, value: 1 }))),
    single('node_time_seconds', 'System time in seconds since epoch (1970).', 'gauge', 'seconds', s.timeSeconds),
    family('node_time_zone_offset_seconds', 'System time zone offset in seconds.', 'gauge', 'seconds',
      [{ labels: { time_zone: s.timeZone }, value: s.timeZoneOffsetSeconds }]),
  ];
}

module.exports = { families };
