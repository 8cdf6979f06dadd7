'use strict';
// cpufreq: each processor's frequencies, as the hardware and the governor
// report them, in hertz.
const { figureCollector } = require('./common');

const TABLE = {
  cur: ['node_cpu_frequency_hertz', 'Current cpu thread frequency in hertz.', 'gauge', 'hertz'],
  min: ['node_cpu_frequency_min_hertz', 'Minimum cpu thread frequency in hertz.', 'gauge', 'hertz'],
  max: ['node_cpu_frequency_max_hertz', 'Maximum cpu thread frequency in hertz.', 'gauge', 'hertz'],
  scaling_cur: ['node_cpu_scaling_frequency_hertz', 'Current scaled CPU thread frequency in hertz.', 'gauge', 'hertz'],
  scaling_min: ['node_cpu_scaling_frequency_min_hertz', 'Minimum scaled CPU thread frequency in hertz.', 'gauge',
    'hertz'],
  scaling_max: ['node_cpu_scaling_frequency_max_hertz', 'Maximum scaled CPU thread frequency in hertz.', 'gauge',
    'hertz'],
};

module.exports = figureCollector(TABLE);
