'use strict';
// nfsd: the NFS server's counts.
const { figureCollector } = require('./common');

const TABLE = {
  reply_cache_hits: ['node_nfsd_reply_cache_hits_total',
    'Total number of NFSd Reply Cache hits (client lost server response).', 'counter'],
  reply_cache_misses: ['node_nfsd_reply_cache_misses_total',
    'Total number of NFSd Reply Cache an operation that requires caching (idempotent).', 'counter'],
  reply_cache_nocache: ['node_nfsd_reply_cache_nocache_total',
    'Total number of NFSd Reply Cache non-idempotent operations (rename/delete/…).', 'counter'],
  file_handles_stale: ['node_nfsd_file_handles_stale_total', 'Total number of NFSd stale file handles', 'counter'],
  disk_bytes_read: ['node_nfsd_disk_bytes_read_total', 'Total NFSd bytes read.', 'counter', 'bytes'],
  disk_bytes_written: ['node_nfsd_disk_bytes_written_total', 'Total NFSd bytes written.', 'counter', 'bytes'],
  server_threads: ['node_nfsd_server_threads', 'Total number of NFSd kernel threads that are running.', 'gauge'],
  read_ahead_cache_size: ['node_nfsd_read_ahead_cache_size_blocks', 'How large the read ahead cache is in blocks.',
    'gauge'],
  read_ahead_cache_not_found: ['node_nfsd_read_ahead_cache_not_found_total',
    'Total number of NFSd read ahead cache not found.', 'counter'],
  packets: ['node_nfsd_packets_total', 'Total NFSd network packets (sent+received) by protocol type.', 'counter'],
  connections: ['node_nfsd_connections_total', 'Total number of NFSd TCP connections.', 'counter'],
  rpc_errors: ['node_nfsd_rpc_errors_total', 'Total number of NFSd RPC errors by error type.', 'counter'],
  server_rpcs: ['node_nfsd_server_rpcs_total', 'Total number of NFSd RPCs.', 'counter'],
  requests: ['node_nfsd_requests_total', 'Total number NFSd Requests by method and protocol.', 'counter'],
};

module.exports = figureCollector(TABLE);
