'use strict';
// bcache: each cache set with its backing and cache devices, as the node
// exporter names them.
const { figureCollector } = require('./common');

const name = (n) => `node_bcache_${n}`;
const TABLE = {
  average_key_size: [name('average_key_size_sectors'), 'Average data per key in the btree (sectors).', 'gauge'],
  btree_cache_size: [name('btree_cache_size_bytes'), 'Amount of memory currently used by the btree cache.', 'gauge',
    'bytes'],
  cache_available_percent: [name('cache_available_percent'),
    'Percentage of cache device without dirty data, usable for writeback (may contain clean cached data).', 'gauge'],
  congested: [name('congested'), 'Congestion.', 'gauge'],
  root_usage_percent: [name('root_usage_percent'),
    'Percentage of the root btree node in use (tree depth increases if too high).', 'gauge'],
  tree_depth: [name('tree_depth'), 'Depth of the btree.', 'gauge'],
  active_journal_entries: [name('active_journal_entries'), 'Number of journal entries that are newer than the index.',
    'gauge'],
  btree_nodes: [name('btree_nodes'), 'Total nodes in the btree.', 'gauge'],
  btree_read_average_duration: [name('btree_read_average_duration_seconds'), 'Average btree read duration.', 'gauge',
    'seconds'],
  cache_read_races: [name('cache_read_races_total'), 'Counts instances where while data was being read from the ' +
    'cache, the bucket was reused and invalidated - i.e. where the pointer was stale after the read completed.',
  'counter'],
  dirty_data: [name('dirty_data_bytes'), 'Amount of dirty data for this backing device in the cache.', 'gauge', 'bytes'],
  dirty_target: [name('dirty_target_bytes'), 'Current dirty data target threshold for this backing device in bytes.',
    'gauge', 'bytes'],
  writeback_rate: [name('writeback_rate'), 'Current writeback rate for this backing device in bytes.', 'gauge'],
  writeback_rate_proportional_term: [name('writeback_rate_proportional_term'),
    'Current result of proportional controller, part of writeback rate', 'gauge'],
  writeback_rate_integral_term: [name('writeback_rate_integral_term'),
    'Current result of integral controller, part of writeback rate', 'gauge'],
  writeback_change: [name('writeback_change'), 'Last writeback rate change step for this backing device.', 'gauge'],
  bypassed: [name('bypassed_bytes_total'), 'Amount of IO (both reads and writes) that has bypassed the cache.',
    'counter', 'bytes'],
  cache_hits: [name('cache_hits_total'), 'Hits counted per individual IO as bcache sees them.', 'counter'],
  cache_misses: [name('cache_misses_total'), 'Misses counted per individual IO as bcache sees them.', 'counter'],
  cache_bypass_hits: [name('cache_bypass_hits_total'), 'Hits for IO intended to skip the cache.', 'counter'],
  cache_bypass_misses: [name('cache_bypass_misses_total'), 'Misses for IO intended to skip the cache.', 'counter'],
  cache_miss_collisions: [name('cache_miss_collisions_total'),
    'Instances where data insertion from cache miss raced with write (data already present).', 'counter'],
  cache_readaheads: [name('cache_readaheads_total'), 'Count of times readahead occurred.', 'counter'],
  io_errors: [name('io_errors'), 'Number of errors that have occurred, decayed by io_error_halflife.', 'gauge'],
  metadata_written: [name('metadata_written_bytes_total'),
    'Sum of all non data writes (btree writes and all other metadata).', 'counter', 'bytes'],
  written: [name('written_bytes_total'), 'Sum of all data that has been written to the cache.', 'counter', 'bytes'],
};

module.exports = figureCollector(TABLE);
