'use strict';
// fibrechannel: each FC host's attributes and counters, as the node exporter
// names them.
const { figureCollector } = require('./common');

const counter = (key, help) => [`node_fibrechannel_${key}_total`, help, 'counter'];

const TABLE = {
  info: ['node_fibrechannel_info', 'Non-numeric data from /sys/class/fc_host/<host>, value is always 1.', 'gauge'],
  dumped_frames: counter('dumped_frames', 'Number of dumped frames'),
  error_frames: counter('error_frames', 'Number of errors in frames'),
  invalid_crc: counter('invalid_crc', 'Invalid Cyclic Redundancy Check count'),
  rx_frames: counter('rx_frames', 'Number of frames received'),
  rx_words: counter('rx_words', 'Number of words received by host port'),
  tx_frames: counter('tx_frames', 'Number of frames transmitted by host port'),
  tx_words: counter('tx_words', 'Number of words transmitted by host port'),
  seconds_since_last_reset: counter('seconds_since_last_reset', 'Number of seconds since last host port reset'),
  invalid_tx_words: counter('invalid_tx_words', 'Number of invalid words transmitted by host port'),
  link_failure: counter('link_failure', 'Number of times the host port link has failed'),
  loss_of_sync: counter('loss_of_sync', 'Number of failures on either bit or transmission word boundaries'),
  loss_of_signal: counter('loss_of_signal', 'Number of times signal has been lost'),
  nos: counter('nos', 'Number Not_Operational Primitive Sequence received by host port'),
  fcp_packet_aborts: counter('fcp_packet_aborts', 'Number of aborted packets'),
};

module.exports = figureCollector(TABLE);
