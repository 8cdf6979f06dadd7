'use strict';
// zfs: the OpenZFS kstats, named as the node exporter names them: a table's
// row "hits" of arcstats is node_zfs_arc_hits, untyped, its help the kstat's
// name; a pool's io row node_zfs_zpool_<column>, a dataset's objset row
// node_zfs_zpool_dataset_<row>, a pool's state node_zfs_zpool_state.
const { figureCollector } = require('./common');

const SUBSYSTEMS = {
  abdstats: 'zfs_abd', arcstats: 'zfs_arc', dbufstats: 'zfs_dbuf', dmu_tx: 'zfs_dmu_tx', dnodestats: 'zfs_dnode',
  fm: 'zfs_fm', vdev_cache_stats: 'zfs_vdev_cache', vdev_mirror_stats: 'zfs_vdev_mirror', xuio_stats: 'zfs_xuio',
  zfetchstats: 'zfs_zfetch', zil: 'zfs_zil',
};
const METRIC_NAME = /^[a-zA-Z_:][a-zA-Z0-9_:]*$/;

// A figure's family: [name, help, type], or undefined for a row no metric
// name can carry (left out rather than break the text).
function describe(key) {
  const dot = key.indexOf('.');
  const table = dot < 0 ? key : key.slice(0, dot);
  const row = key.slice(key.lastIndexOf('.') + 1).replace(/-/g, '_');
  let name;
  let type = 'untyped';
  if (key === 'state') {
    name = 'node_zfs_zpool_state';
    type = 'gauge';
  } else if (table === 'io') {
    name = `node_zfs_zpool_${row}`;
  } else if (table === 'objset') {
    name = `node_zfs_zpool_dataset_${row}`;
  } else if (Object.hasOwn(SUBSYSTEMS, table)) {
    name = `node_${SUBSYSTEMS[table]}_${row}`;
  } else {
    return undefined;
  }
  return METRIC_NAME.test(name) ? [name, `kstat.zfs.misc.${key}`, type] : undefined;
}

module.exports = figureCollector(describe);
