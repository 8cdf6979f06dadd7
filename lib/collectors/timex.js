'use strict';
// timex: the kernel clock's discipline (adjtimex(2): see its NOTES for the units).
const { single } = require('./common');

const TIME_ERROR = 5;
const STA_NANO = 0x2000;
const PPM16FRAC = 1e6 * 65536;

function families(outcome, s) {
  const t = s.timex;
  if (t === null) return [];
  const divisor = (t.status & STA_NANO) !== 0 ? 1e9 : 1e6;
  const g = (name, help, value, unit = '') => single(`node_timex_${name}`, help, 'gauge', unit, value);
  const c = (name, help, value) => single(`node_timex_${name}`, help, 'counter', '', value);
  return [
    g('estimated_error_seconds', 'Estimated error in seconds.', t.esterror / 1e6, 'seconds'),
    g('frequency_adjustment_ratio', 'Local clock frequency adjustment.', 1 + t.freq / PPM16FRAC),
    g('loop_time_constant', 'Phase-locked loop time constant.', t.constant),
    g('maxerror_seconds', 'Maximum error in seconds.', t.maxerror / 1e6, 'seconds'),
    g('offset_seconds', 'Time offset in between local system and reference clock.', t.offset / divisor, 'seconds'),
    c('pps_calibration_total', 'Pulse per second count of calibration intervals.', t.calcnt),
    c('pps_error_total', 'Pulse per second count of calibration errors.', t.errcnt),
    g('pps_frequency_hertz', 'Pulse per second frequency.', t.ppsfreq / PPM16FRAC),
    g('pps_jitter_seconds', 'Pulse per second jitter.', t.jitter / divisor, 'seconds'),
    c('pps_jitter_total', 'Pulse per second count of jitter limit exceeded events.', t.jitcnt),
    g('pps_shift_seconds', 'Pulse per second interval duration.', t.shift, 'seconds'),
    c('pps_stability_exceeded_total', 'Pulse per second count of stability limit exceeded events.', t.stbcnt),
    g('pps_stability_hertz', 'Pulse per second stability, average of recent frequency changes.', t.stabil / PPM16FRAC),
    g('status', 'Value of the status array bits.', t.status),
    g('sync_status', 'Is clock synchronized to a reliable server (1 = yes, 0 = no).', t.state === TIME_ERROR ? 0 : 1),
    g('tai_offset_seconds', 'International Atomic Time (TAI) offset.', t.tai, 'seconds'),
    g('tick_seconds', 'Seconds between clock ticks.', t.tick / 1e6, 'seconds'),
  ];
}

module.exports = { families };
