'use strict';
// Metric families from one raw read of the machine, named, labelled and
// typed as the Prometheus node exporter does for the same figure, so that its
// dashboards and alerts work unchanged. Nothing here waits or samples twice:
// counters are cumulative and rates are the consumer's business.

const SECTOR_BYTES = 512; // /proc/diskstats counts 512-byte sectors whatever the device's own size

// The node exporter's default device choices: loop, RAM and floppy devices and
// partitions would double-count the disks beneath them; loopback traffic
// never leaves the machine.
const IGNORED_BLOCK_DEVICE = /^(ram|loop|fd|(h|s|v|xv)d[a-z]|nvme\d+n\d+p)\d+$/;
const IGNORED_INTERFACE = /^lo$/;

const CPU_MODES = ['user', 'nice', 'system', 'idle', 'iowait', 'irq', 'softirq', 'steal'];
const GUEST_MODES = [[8, 'user'], [9, 'nice']];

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

// /proc/net/dev columns: 8 receive, then 8 transmit.
const NET_FIELDS = [
  'receive_bytes', 'receive_packets', 'receive_errs', 'receive_drop', 'receive_fifo', 'receive_frame',
  'receive_compressed', 'receive_multicast',
  'transmit_bytes', 'transmit_packets', 'transmit_errs', 'transmit_drop', 'transmit_fifo', 'transmit_colls',
  'transmit_carrier', 'transmit_compressed',
];

const OS_INFO_FIELDS = ['build_id', 'id', 'id_like', 'image_id', 'image_version', 'name', 'pretty_name', 'variant',
  'variant_id', 'version', 'version_codename', 'version_id'];

function family(name, help, type, unit, samples) {
  return { name, help, type, unit, samples };
}

function single(name, help, type, unit, value) {
  return value === null || value === undefined ? null : family(name, help, type, unit, [{ labels: {}, value }]);
}

// "Active(anon)" -> "Active_anon", as the node exporter names meminfo fields.
function meminfoName(key) {
  return key.replace(/\((.*)\)/, '_$1');
}

function cpuFamilies(s) {
  const seconds = [];
  const guest = [];
  for (const row of s.cpus) {
    CPU_MODES.forEach((mode, i) => {
      if (row.ticks[i] !== null) seconds.push({ labels: { cpu: row.cpu, mode }, value: row.ticks[i] / s.ticksPerSecond });
    });
    for (const [i, mode] of GUEST_MODES) {
      if (row.ticks[i] !== null) guest.push({ labels: { cpu: row.cpu, mode }, value: row.ticks[i] / s.ticksPerSecond });
    }
  }
  return [
    family('node_cpu_seconds_total', 'Seconds the CPUs spent in each mode.', 'counter', 'seconds', seconds),
    guest.length > 0 ? family('node_cpu_guest_seconds_total', 'Seconds the CPUs spent in guests (VMs) for each mode.',
      'counter', 'seconds', guest) : null,
  ];
}

function memoryFamilies(s) {
  return s.memory.map(({ key, value, kib }) => {
    const name = meminfoName(key) + (kib ? '_bytes' : '');
    // A key no metric name can carry is left out rather than break the text.
    if (!/^[a-zA-Z_][a-zA-Z0-9_]*$/.test(name)) return null;
    return family(`node_memory_${name}`, `Memory information field ${name}.`, 'gauge', kib ? 'bytes' : '',
      [{ labels: {}, value: kib ? value * 1024 : value }]);
  });
}

function filesystemFamilies(s) {
  const labels = (v) => ({ device: v.device, fstype: v.fsType, mountpoint: v.mountPoint });
  const of = (name, help, unit, pick) =>
    family(name, help, 'gauge', unit, s.volumes.map((v) => ({ labels: labels(v), value: pick(v) })));
  return [
    of('node_filesystem_avail_bytes', 'Filesystem space available to non-root users in bytes.', 'bytes', (v) => v.availBytes),
    of('node_filesystem_files', 'Filesystem total file nodes.', '', (v) => v.files),
    of('node_filesystem_files_free', 'Filesystem total free file nodes.', '', (v) => v.filesFree),
    of('node_filesystem_free_bytes', 'Filesystem free space in bytes.', 'bytes', (v) => v.freeBytes),
    of('node_filesystem_readonly', 'Filesystem read-only status.', '', (v) => (v.readOnly ? 1 : 0)),
    of('node_filesystem_size_bytes', 'Filesystem size in bytes.', 'bytes', (v) => v.sizeBytes),
  ];
}

function diskFamilies(s) {
  const devices = s.blockDevices.filter((d) => !IGNORED_BLOCK_DEVICE.test(d.name));
  return DISK_FIELDS.map(([name, help, type, unit, scale], i) => {
    // Older kernels write 11 or 15 columns; a missing column is no series.
    const samples = devices.filter((d) => i < d.fields.length)
      .map((d) => ({ labels: { device: d.name }, value: d.fields[i] * scale }));
    return samples.length > 0 ? family(name, help, type, unit, samples) : null;
  });
}

function networkFamilies(s) {
  const interfaces = s.interfaces.filter((n) => !IGNORED_INTERFACE.test(n.name));
  return NET_FIELDS.map((field, i) => family(`node_network_${field}_total`, `Network device statistic ${field}.`,
    'counter', field.endsWith('_bytes') ? 'bytes' : '',
    interfaces.map((n) => ({ labels: { device: n.name }, value: n.fields[i] }))));
}

function sensorFamilies(s) {
  // Two chips whose cleaned names coincide would repeat a series, which a
  // scrape must not do: the first one stands.
  const seen = new Set();
  const hwmon = s.hwmon.filter((t) => {
    const key = `${t.chip}\0${t.sensor}`;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
  const labelled = hwmon.filter((t) => t.label !== null);
  const chips = new Map();
  for (const t of hwmon) if (t.chipName !== '' && !chips.has(t.chip)) chips.set(t.chip, t.chipName);
  return [
    family('node_hwmon_chip_names', 'Annotation metric for human-readable chip names', 'gauge', '',
      [...chips].map(([chip, name]) => ({ labels: { chip, chip_name: name }, value: 1 }))),
    family('node_hwmon_temp_celsius', 'Hardware monitor for temperature (input)', 'gauge', 'celsius',
      hwmon.map((t) => ({ labels: { chip: t.chip, sensor: t.sensor }, value: t.celsius }))),
    family('node_hwmon_sensor_label', 'Label for given chip and sensor', 'gauge', '',
      labelled.map((t) => ({ labels: { chip: t.chip, label: t.label, sensor: t.sensor }, value: 1 }))),
    family('node_thermal_zone_temp', 'Zone temperature in Celsius', 'gauge', 'celsius',
      s.thermalZones.map((z) => ({ labels: { type: z.type, zone: z.zone }, value: z.celsius }))),
  ];
}

function hostFamilies(s) {
  const u = s.uname;
  const os = new Map(s.osRelease);
  const families = [
    family('node_uname_info', 'Labeled system information as provided by the uname system call.', 'gauge', '',
      [{ labels: { domainname: u.domainname, machine: u.machine, nodename: u.nodename, release: u.release,
        sysname: u.sysname, version: u.version }, value: 1 }]),
  ];
  if (os.size > 0) {
    const labels = {};
    for (const field of OS_INFO_FIELDS) labels[field] = os.get(field.toUpperCase()) ?? '';
    families.push(family('node_os_info', `A metric with a constant '1' value labeled by ${OS_INFO_FIELDS.join(', ')}.`,
      'gauge', '', [{ labels, value: 1 }]));
    // The major.minor part of VERSION_ID; a rolling release without one has
    // no version series rather than a made-up 0.
    const version = /^\d+(\.\d+)?/.exec(os.get('VERSION_ID') ?? '');
    if (version) {
      families.push(family('node_os_version', 'Metric containing the major.minor part of the OS version.', 'gauge', '',
        [{ labels: { id: os.get('ID') ?? '', id_like: os.get('ID_LIKE') ?? '', name: os.get('NAME') ?? '' },
          value: Number(version[0]) }]));
    }
  }
  return families;
}

// The families of one snapshot, in a fixed order, empty families left out.
function familiesFrom(s) {
  const [uname, ...osFamilies] = hostFamilies(s);
  const families = [
    single('node_boot_time_seconds', 'Node boot time, in unixtime.', 'gauge', 'seconds', s.bootTimeSeconds),
    single('node_context_switches_total', 'Total number of context switches.', 'counter', '', s.contextSwitches),
    ...cpuFamilies(s),
    ...diskFamilies(s),
    ...filesystemFamilies(s),
    single('node_forks_total', 'Total number of forks.', 'counter', '', s.forks),
    ...sensorFamilies(s),
    single('node_intr_total', 'Total number of interrupts serviced.', 'counter', '', s.interrupts),
    single('node_load1', '1m load average.', 'gauge', '', s.load[0]),
    single('node_load15', '15m load average.', 'gauge', '', s.load[2]),
    single('node_load5', '5m load average.', 'gauge', '', s.load[1]),
    ...memoryFamilies(s),
    ...networkFamilies(s),
    ...osFamilies,
    single('node_procs_blocked', 'Number of processes blocked waiting for I/O to complete.', 'gauge', '', s.procsBlocked),
    single('node_procs_running', 'Number of processes in runnable state.', 'gauge', '', s.procsRunning),
    single('node_time_seconds', 'System time in seconds since epoch (1970).', 'gauge', 'seconds', s.timeSeconds),
    uname,
  ];
  return families.filter((f) => f !== null && f.samples.length > 0);
}

// Text exposition format 0.0.4: label values escape backslash, double quote
// and newline; help text escapes backslash and newline.
function escapeLabelValue(value) {
  return String(value).replace(/\\/g, '\\\\').replace(/"/g, '\\"').replace(/\n/g, '\\n');
}

function escapeHelp(text) {
  return String(text).replace(/\\/g, '\\\\').replace(/\n/g, '\\n');
}

function formatValue(value) {
  if (Number.isNaN(value)) return 'NaN';
  if (value === Infinity) return '+Inf';
  if (value === -Infinity) return '-Inf';
  return String(value);
}

function exposition(families) {
  const lines = [];
  for (const f of families) {
    lines.push(`# HELP ${f.name} ${escapeHelp(f.help)}`, `# TYPE ${f.name} ${f.type}`);
    for (const { labels, value } of f.samples) {
      const names = Object.keys(labels);
      const set = names.length === 0 ? ''
        : `{${names.map((n) => `${n}="${escapeLabelValue(labels[n])}"`).join(',')}}`;
      lines.push(`${f.name}${set} ${formatValue(value)}`);
    }
  }
  return lines.length === 0 ? '' : `${lines.join('\n')}\n`;
}

// The metrics module reads Linux's counters; other systems have none yet.
function unsupportedPlatform(platform = process.platform) {
  if (platform === 'linux') return null;
  const error = new Error(`system_info_node/metrics: metrics and \`system-info serve\` are available on Linux ` +
    `only for now (this is ${platform}); the ten functions of system_info_node and its promises entry work here.`);
  error.code = 'ERR_SYSTEM_INFO_UNSUPPORTED_PLATFORM';
  return error;
}

let native = null;
function readSnapshot() {
  const unsupported = unsupportedPlatform();
  if (unsupported) throw unsupported;
  // Loaded on first use, so that requiring the entry costs nothing until then.
  if (native === null) native = require('./load')('system_info_metrics');
  return native.readSnapshot();
}

function collect() {
  return familiesFrom(readSnapshot());
}

function prometheus() {
  return exposition(collect());
}

module.exports = {
  unsupportedPlatform, collect, prometheus, familiesFrom, exposition, escapeLabelValue, escapeHelp, readSnapshot, IGNORED_BLOCK_DEVICE,
  SECTOR_BYTES,
};
