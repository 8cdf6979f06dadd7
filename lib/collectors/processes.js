'use strict';
// processes: the process table by state, the threads allocated and the
// kernel's limits, as the node exporter's processes collector gives them.
const { figureCollector } = require('./common');

const TABLE = {
  max_processes: ['node_processes_max_processes', 'Number of max PIDs limit', 'gauge'],
  max_threads: ['node_processes_max_threads', 'Limit of threads in the system', 'gauge'],
  pids: ['node_processes_pids', 'Number of PIDs', 'gauge'],
  state: ['node_processes_state', 'Number of processes in each state.', 'gauge'],
  thread_state: ['node_processes_threads_state', 'Number of threads in each state.', 'gauge'],
  threads: ['node_processes_threads', 'Allocated threads in system', 'gauge'],
};

module.exports = figureCollector(TABLE);
