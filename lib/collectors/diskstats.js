'use strict';
// diskstats: /proc/diskstats counters in base units and udev's node_disk_info,
// less the devices of diskstats.deviceExclude (by default the node exporter's
// choice: loop, RAM and floppy devices and partitions would double-count the
// disks beneath them).
const { family, figureFamilies, labelValue } = require('./common');

const TABLE = {
  filesystem_info: ['node_disk_filesystem_info', 'Info about disk filesystem.', 'gauge'],
  device_mapper_info: ['node_disk_device_mapper_info', 'Info about disk device mapper.', 'gauge'],
  ID_ATA_ROTATION_RATE_RPM: ['node_disk_ata_rotation_rate_rpm', 'ATA disk rotation rate in RPMs (0 for SSDs).', 'gauge'],
  ID_ATA_WRITE_CACHE: ['node_disk_ata_write_cache', 'ATA disk has a write cache.', 'gauge'],
  ID_ATA_WRITE_CACHE_ENABLED: ['node_disk_ata_write_cache_enabled', 'ATA disk has its write cache enabled.', 'gauge'],
};

const SECTOR_BYTES = 512; // /proc/diskstats counts 512-byte sectors whatever the device's own size
const IGNORED_BLOCK_DEVICE = /^(ram|loop|fd|(h|s|v|xv)d[a-z]|nvme\d+n\d+p)\d+$/;

// /proc/diskstats columns after the name (iostats.rst): name, help, type,
// unit, scale to the base unit.
const DISK_FIELDS = [
  ['node_disk_reads_completed_total', 'The total number of reads completed successfully.', 'counter', '', 1],
  ['node_disk_reads_merged_total', 'The total number of reads merged.', 'counter', '', 1],
  ['node_disk_read_bytes_total', 'The total number of bytes read successfully.', 'counter', 'bytes', SECTOR_BYTES],
  ['node_disk_read_time_seconds_total', 'The total number of seconds spent by all reads.', 'counter', 'seconds', 1e-3],
  ['node_disk_writes_completed_total', 'The total number of writes completed successfully.', 'counter', '', 1],
  ['node_disk_writes_merged_total', 'The number of writes merged.', 'counter', '', 1],
  ['node_disk_written_bytes_total', 'The total number of bytes written successfully.', 'counter', 'bytes', SECTOR_BYTES],
  ['node_disk_write_time_seconds_total', 'This is the total number of seconds spent by all writes.', 'counter', 'seconds', 1e-3],
  ['node_disk_io_now', 'The number of I/Os currently in progress.', 'gauge', '', 1],
  ['node_disk_io_time_seconds_total', 'Total seconds spent doing I/Os.', 'counter', 'seconds', 1e-3],
  ['node_disk_io_time_weighted_seconds_total', 'The weighted # of seconds spent doing I/Os.', 'counter', 'seconds', 1e-3],
  ['node_disk_discards_completed_total', 'The total number of discards completed successfully.', 'counter', '', 1],
  ['node_disk_discards_merged_total', 'The total number of discards merged.', 'counter', '', 1],
  ['node_disk_discarded_sectors_total', 'The total number of sectors discarded successfully.', 'counter', '', 1],
  ['node_disk_discard_time_seconds_total', 'This is the total number of seconds spent by all discards.', 'counter', 'seconds', 1e-3],
  ['node_disk_flush_requests_total', 'The total number of flush requests completed successfully', 'counter', '', 1],
  ['node_disk_flush_requests_time_seconds_total', 'This is the total number of seconds spent by all flush requests.', 'counter', 'seconds', 1e-3],
];

function families(outcome, s, options = {}) {
  const exclude = options.diskstatsExclude ?? IGNORED_BLOCK_DEVICE;
  const devices = s.blockDevices.filter((d) => !exclude.test(d.name));
  const info = family('node_disk_info', 'Info of /sys/block/<block_device>.', 'gauge', '', devices.map((d) => ({
    labels: { device: d.name, major: String(d.major), minor: String(d.minor), model: d.model, path: d.path,
      revision: d.revision, serial: d.serial, wwn: d.wwn }, value: 1 })));
  return [info, ...DISK_FIELDS.map(([name, help, type, unit, scale], i) => {
    // Older kernels write 11 or 15 columns; a missing column is no series.
    const samples = devices.filter((d) => i < d.fields.length)
      .map((d) => ({ labels: { device: d.name }, value: d.fields[i] * scale }));
    return samples.length > 0 ? family(name, help, type, unit, samples) : null;
  }), ...figureFamilies(outcome.figures.filter((f) => !exclude.test(labelValue(f.labels, 'device'))), TABLE)];
}

module.exports = { families, IGNORED_BLOCK_DEVICE, SECTOR_BYTES };
