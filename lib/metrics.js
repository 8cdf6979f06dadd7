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

// rtnetlink's IF_OPER_* as sysfs spells operstate.
const OPERSTATES = ['unknown', 'notpresent', 'down', 'lowerlayerdown', 'testing', 'dormant', 'up'];

// /proc/net/stat/nf_conntrack columns the node exporter reports, with its help.
const CONNTRACK_STATS = [
  ['drop', 'Number of packets dropped due to conntrack failure.'],
  ['early_drop', 'Number of dropped conntrack entries to make room for new ones, if maximum table size was reached.'],
  ['found', 'Number of searched entries which were successful.'],
  ['ignore', 'Number of packets seen which are already connected to a conntrack entry.'],
  ['insert', 'Number of entries inserted into the list.'],
  ['insert_failed', 'Number of entries for which list insertion was attempted but failed.'],
  ['invalid', 'Number of packets seen which can not be tracked.'],
  ['search_restart', 'Number of conntrack table lookups which had to be restarted due to hashtable resizes.'],
];

// /proc/pressure files: resource, line kind, family suffix, help.
const PRESSURE = [
  ['cpu', 'some', 'cpu_waiting', 'Total time in seconds that processes have waited for CPU time'],
  ['io', 'some', 'io_waiting', 'Total time in seconds that processes have waited due to IO congestion'],
  ['io', 'full', 'io_stalled', 'Total time in seconds no process could make progress due to IO congestion'],
  ['memory', 'some', 'memory_waiting', 'Total time in seconds that processes have waited for memory'],
  ['memory', 'full', 'memory_stalled', 'Total time in seconds no process could make progress due to memory congestion'],
];

const OS_INFO_FIELDS = ['build_id', 'id', 'id_like', 'image_id', 'image_version', 'name', 'pretty_name', 'variant',
  'variant_id', 'version', 'version_codename', 'version_id'];

const { family, single } = require('./collectors/common');
const COLLECTOR_FAMILIES = require('./collectors');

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

function diskFamilies(s) {
  const devices = s.blockDevices.filter((d) => !IGNORED_BLOCK_DEVICE.test(d.name));
  const info = family('node_disk_info', 'Info of /sys/block/<block_device>.', 'gauge', '', devices.map((d) => ({
    labels: { device: d.name, major: String(d.major), minor: String(d.minor), model: d.model, path: d.path,
      revision: d.revision, serial: d.serial, wwn: d.wwn }, value: 1 })));
  return [info, ...DISK_FIELDS.map(([name, help, type, unit, scale], i) => {
    // Older kernels write 11 or 15 columns; a missing column is no series.
    const samples = devices.filter((d) => i < d.fields.length)
      .map((d) => ({ labels: { device: d.name }, value: d.fields[i] * scale }));
    return samples.length > 0 ? family(name, help, type, unit, samples) : null;
  })];
}

const RX_NOHANDLER = 23; // rtnl_link_stats64.rx_nohandler

function networkFamilies(s) {
  const interfaces = s.interfaces.filter((n) => !IGNORED_INTERFACE.test(n.name));
  const counted = s.links.filter((l) => !IGNORED_INTERFACE.test(l.name) && l.stats64.length > 0);
  return [
    ...NET_FIELDS.map((field, i) => family(`node_network_${field}_total`, `Network device statistic ${field}.`,
      'counter', field.endsWith('_bytes') ? 'bytes' : '',
      interfaces.map((n) => ({ labels: { device: n.name }, value: n.fields[i] })))),
    family('node_network_receive_nohandler_total', 'Network device statistic receive_nohandler.', 'counter', '',
      counted.filter((l) => l.stats64.length > RX_NOHANDLER)
        .map((l) => ({ labels: { device: l.name }, value: l.stats64[RX_NOHANDLER] }))),
  ];
}

// The interface class, as /sys/class/net shows it, from rtnetlink and
// ethtool of the caller's own namespace.
function networkClassFamilies(s) {
  const property = (name, type, unit, pick) => family(`node_network_${name}`,
    `Network device property: ${name}`, type, unit, s.links.flatMap((l) => {
      const value = pick(l);
      return value === null || value === undefined ? [] : [{ labels: { device: l.name }, value }];
    }));
  return [
    property('address_assign_type', 'gauge', '', (l) => l.addrAssignType),
    property('carrier', 'gauge', '', (l) => l.carrier),
    property('carrier_changes_total', 'counter', '', (l) => l.carrierChanges),
    property('carrier_down_changes_total', 'counter', '', (l) => l.carrierDownCount),
    property('carrier_up_changes_total', 'counter', '', (l) => l.carrierUpCount),
    property('device_id', 'gauge', '', (l) => l.devId),
    property('dormant', 'gauge', '', (l) => l.dormant),
    property('flags', 'gauge', '', (l) => l.flags),
    property('iface_id', 'gauge', '', (l) => l.index),
    property('iface_link', 'gauge', '', (l) => l.iflink),
    property('iface_link_mode', 'gauge', '', (l) => l.linkMode),
    family('node_network_info', 'Non-numeric data from /sys/class/net/<iface>, value is always 1.', 'gauge', '',
      s.links.map((l) => ({ labels: { address: l.address, broadcast: l.broadcast, device: l.name, duplex: l.duplex,
        ifalias: l.alias, operstate: OPERSTATES[l.operstate] ?? 'unknown' }, value: 1 }))),
    property('mtu_bytes', 'gauge', 'bytes', (l) => l.mtu),
    property('name_assign_type', 'gauge', '', (l) => l.nameAssignType),
    property('net_dev_group', 'gauge', '', (l) => l.group),
    property('protocol_type', 'gauge', '', (l) => l.type),
    // Megabits per second to bytes per second; SPEED_UNKNOWN stays -1 times that.
    property('speed_bytes', 'gauge', 'bytes', (l) => (l.speedMbps === null ? null : l.speedMbps * 125000)),
    property('transmit_queue_length', 'gauge', '', (l) => l.txQueueLength),
    family('node_network_up', "Value is 1 if operstate is 'up', 0 otherwise.", 'gauge', '',
      s.links.map((l) => ({ labels: { device: l.name }, value: OPERSTATES[l.operstate] === 'up' ? 1 : 0 }))),
  ];
}

const METRIC_NAME = /^[a-zA-Z_][a-zA-Z0-9_]*$/;

// The network stack's tables of the caller's own namespace.
function netStackFamilies(s) {
  // The native read keeps the node exporter's default choice of fields.
  const netstat = s.netstat.filter((f) => METRIC_NAME.test(f.protocol + f.key))
    .map((f) => family(`node_netstat_${f.protocol}_${f.key}`, `Statistic ${f.protocol}${f.key}.`, 'untyped', '',
      [{ labels: {}, value: f.value }]));
  const sockstat = [];
  for (const f of s.sockstat) {
    if (!METRIC_NAME.test(f.protocol + f.key)) continue;
    if (f.protocol === 'sockets') {
      if (f.key === 'used') sockstat.push(single('node_sockstat_sockets_used', 'Number of IPv4 sockets in use.', 'gauge', '', f.value));
      continue;
    }
    const state = (key, value) => family(`node_sockstat_${f.protocol}_${key}`,
      `Number of ${f.protocol} sockets in state ${key}.`, 'gauge', key.endsWith('_bytes') ? 'bytes' : '', [{ labels: {}, value }]);
    sockstat.push(state(f.key, f.value));
    // The memory of TCP and UDP is counted in pages.
    if (f.key === 'mem') sockstat.push(state('mem_bytes', f.value * s.pageSize));
  }
  const conntrack = new Map(s.conntrackStats.map((f) => [f.key, f.value]));
  const softnet = (name, help, pick) => family(`node_softnet_${name}`, help, 'counter', '',
    s.softnet.map((r) => ({ labels: { cpu: r.cpu }, value: pick(r) })));
  return [
    family('node_arp_entries', 'ARP entries by device', 'gauge', '',
      s.arpEntries.map((e) => ({ labels: { device: e.device }, value: e.count }))),
    ...netstat,
    single('node_nf_conntrack_entries', 'Number of currently allocated flow entries for connection tracking.', 'gauge', '',
      s.conntrackEntries),
    single('node_nf_conntrack_entries_limit', 'Maximum size of connection tracking table.', 'gauge', '', s.conntrackLimit),
    ...CONNTRACK_STATS.map(([key, help]) => single(`node_nf_conntrack_stat_${key}`, help, 'gauge', '', conntrack.get(key))),
    ...sockstat,
    softnet('dropped_total', 'Number of dropped packets', (r) => r.dropped),
    softnet('processed_total', 'Number of processed packets', (r) => r.processed),
    softnet('times_squeezed_total', 'Number of times processing packets ran out of quota', (r) => r.timeSqueezed),
    family('node_udp_queues', 'Number of allocated memory in the kernel for UDP datagrams in bytes.', 'gauge', 'bytes',
      s.udpQueues.flatMap((q) => [{ labels: { ip: q.ip, queue: 'rx' }, value: q.rx },
        { labels: { ip: q.ip, queue: 'tx' }, value: q.tx }])),
  ];
}

// adjtimex(2): see its NOTES for the units.
const TIME_ERROR = 5;
const STA_NANO = 0x2000;
const PPM16FRAC = 1e6 * 65536;

function timexFamilies(s) {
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

function timeFamilies(s) {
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

function kernelFamilies(s) {
  const vmstat = s.vmstat.filter((f) => METRIC_NAME.test(f.key))
    .map((f) => family(`node_vmstat_${f.key}`, `/proc/vmstat information field ${f.key}.`, 'untyped', '',
      [{ labels: {}, value: f.value }]));
  const pressure = new Map(s.pressure.map((p) => [`${p.resource} ${p.kind}`, p.totalUs]));
  return [
    single('node_entropy_available_bits', 'Bits of available entropy.', 'gauge', '', s.entropyAvailableBits),
    single('node_entropy_pool_size_bits', 'Bits of entropy pool.', 'gauge', '', s.entropyPoolSizeBits),
    single('node_filefd_allocated', 'File descriptor statistics: allocated.', 'gauge', '', s.filefdAllocated),
    single('node_filefd_maximum', 'File descriptor statistics: maximum.', 'gauge', '', s.filefdMaximum),
    ...PRESSURE.map(([resource, kind, name, help]) => {
      const us = pressure.get(`${resource} ${kind}`);
      return single(`node_pressure_${name}_seconds_total`, help, 'counter', 'seconds', us === undefined ? null : us / 1e6);
    }),
    single('node_selinux_enabled', 'SELinux is enabled, 1 is true, 0 is false', 'gauge', '', s.selinuxEnabled ? 1 : 0),
    ...vmstat,
  ];
}

// The serving process itself, as every Prometheus client library reports it.
function processFamilies(s) {
  const p = s.process;
  return [
    single('process_cpu_seconds_total', 'Total user and system CPU time spent in seconds.', 'counter', 'seconds', p.cpuSeconds),
    single('process_max_fds', 'Maximum number of open file descriptors.', 'gauge', '', p.maxFds),
    single('process_open_fds', 'Number of open file descriptors.', 'gauge', '', p.openFds),
    single('process_resident_memory_bytes', 'Resident memory size in bytes.', 'gauge', 'bytes', p.residentBytes),
    single('process_start_time_seconds', 'Start time of the process since unix epoch in seconds.', 'gauge', 'seconds',
      p.startTimeSeconds),
    single('process_virtual_memory_bytes', 'Virtual memory size in bytes.', 'gauge', 'bytes', p.virtualBytes),
    single('process_virtual_memory_max_bytes', 'Maximum amount of virtual memory available in bytes.', 'gauge', 'bytes',
      p.maxAddressSpace),
  ];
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

// The node exporter's collectors that it runs unless told otherwise (on
// Linux; systemd's needs D-Bus and is not among ours).
const DEFAULT_COLLECTORS = ['arp', 'bcache', 'bonding', 'btrfs', 'conntrack', 'cpu', 'cpufreq', 'diskstats', 'dmi',
  'edac', 'entropy', 'fibrechannel', 'filefd', 'filesystem', 'hwmon', 'infiniband', 'ipvs', 'loadavg', 'mdadm',
  'meminfo', 'netclass', 'netdev', 'netstat', 'nfs', 'nfsd', 'nvme', 'os', 'powersupplyclass', 'pressure', 'rapl',
  'schedstat', 'selinux', 'sockstat', 'softnet', 'stat', 'tapestats', 'textfile', 'thermal_zone', 'time', 'timex',
  'udp_queues', 'uname', 'vmstat', 'xfs', 'zfs'];
// Every collector this module knows: those with families of their own in
// lib/collectors, and those still read whole by the snapshot's own fields.
const collectorNames = Object.freeze([...new Set([...DEFAULT_COLLECTORS, ...Object.keys(COLLECTOR_FAMILIES)])].sort());

// The collectors a read runs: the defaults (unless disableDefaults), plus
// those enabled, less those disabled, then only those `include` names (the
// collect[] filter), in the table's order.
function selectedCollectors(options = {}) {
  const { enable = [], disable = [], disableDefaults = false } = options.collectors ?? {};
  for (const name of [...enable, ...disable, ...(options.include ?? [])]) {
    if (!collectorNames.includes(name)) {
      throw Object.assign(new TypeError(`system_info_node/metrics: unknown collector '${name}'`),
        { code: 'ERR_SYSTEM_INFO_UNKNOWN_COLLECTOR' });
    }
  }
  const on = new Set(disableDefaults ? [] : DEFAULT_COLLECTORS);
  for (const name of enable) on.add(name);
  for (const name of disable) on.delete(name);
  const include = options.include && options.include.length > 0 ? new Set(options.include) : null;
  return collectorNames.filter((name) => on.has(name) && (include === null || include.has(name)));
}

// The native read's one argument: [procfs, sysfs, rootfs, udevData,
// textfileDirectory, mountPointsExclude, fsTypesExclude, ...collectors], only
// the collectors of the native table.
function nativeOptions(options = {}) {
  const text = (value, fallback, what) => {
    if (value === undefined || value === null) return fallback;
    if (typeof value !== 'string') throw new TypeError(`system_info_node/metrics: ${what} must be a string`);
    return value;
  };
  return [
    text(options.procfs, '/proc', 'procfs'), text(options.sysfs, '/sys', 'sysfs'), text(options.rootfs, '/', 'rootfs'),
    text(options.udevData, '/run/udev/data', 'udevData'), text(options.textfile?.directory, '', 'textfile.directory'),
    text(options.filesystem?.mountPointsExclude, '', 'filesystem.mountPointsExclude'),
    text(options.filesystem?.fsTypesExclude, '', 'filesystem.fsTypesExclude'),
    ...selectedCollectors(options).filter((name) => Object.hasOwn(COLLECTOR_FAMILIES, name)),
    ...(selectedCollectors(options).some((name) => !Object.hasOwn(COLLECTOR_FAMILIES, name)) ? ['legacy'] : []),
  ];
}

// How each collector of the table did, as the node exporter reports it.
function scrapeFamilies(outcomes) {
  return [
    family('node_scrape_collector_duration_seconds', 'node_exporter: Duration of a collector scrape.', 'gauge', 'seconds',
      outcomes.map((c) => ({ labels: { collector: c.name }, value: c.durationSeconds }))),
    family('node_scrape_collector_success', 'node_exporter: Whether a collector succeeded.', 'gauge', '',
      outcomes.map((c) => ({ labels: { collector: c.name }, value: c.success && !c.noData ? 1 : 0 }))),
  ];
}

// The families of the table's collectors that succeeded.
function collectorFamilies(s, options) {
  return (s.collectors ?? []).flatMap((c) => (c.success && !c.noData ? COLLECTOR_FAMILIES[c.name](c, s, options) : []));
}

// The families of one snapshot, in a fixed order, empty families left out.
function familiesFrom(s, options = {}) {
  const table = [...collectorFamilies(s, options), ...scrapeFamilies(s.collectors ?? [])];
  const legacy = selectedCollectors(options).some((name) => !Object.hasOwn(COLLECTOR_FAMILIES, name));
  return [...(legacy ? legacyFamilies(s) : []), ...table].filter((f) => f !== null && f.samples.length > 0);
}

function legacyFamilies(s) {
  const [uname, ...osFamilies] = hostFamilies(s);
  const families = [
    single('node_boot_time_seconds', 'Node boot time, in unixtime.', 'gauge', 'seconds', s.bootTimeSeconds),
    single('node_context_switches_total', 'Total number of context switches.', 'counter', '', s.contextSwitches),
    ...cpuFamilies(s),
    ...diskFamilies(s),
    single('node_forks_total', 'Total number of forks.', 'counter', '', s.forks),
    ...sensorFamilies(s),
    single('node_intr_total', 'Total number of interrupts serviced.', 'counter', '', s.interrupts),
    single('node_load1', '1m load average.', 'gauge', '', s.load[0]),
    single('node_load15', '15m load average.', 'gauge', '', s.load[2]),
    single('node_load5', '5m load average.', 'gauge', '', s.load[1]),
    ...memoryFamilies(s),
    ...networkClassFamilies(s),
    ...networkFamilies(s),
    ...netStackFamilies(s),
    ...osFamilies,
    single('node_procs_blocked', 'Number of processes blocked waiting for I/O to complete.', 'gauge', '', s.procsBlocked),
    single('node_procs_running', 'Number of processes in runnable state.', 'gauge', '', s.procsRunning),
    ...kernelFamilies(s),
    ...timeFamilies(s),
    ...timexFamilies(s),
    uname,
    ...processFamilies(s),
  ];
  return families;
}

// Text exposition format 0.0.4: label values escape backslash, double quote
// and newline; help text escapes backslash and newline.
const NEEDS_LABEL_ESCAPE = /[\\"\n]/;
const NEEDS_HELP_ESCAPE = /[\\\n]/;

function escapeLabelValue(value) {
  const text = String(value);
  if (!NEEDS_LABEL_ESCAPE.test(text)) return text;
  return text.replace(/\\/g, '\\\\').replace(/"/g, '\\"').replace(/\n/g, '\\n');
}

function escapeHelp(text) {
  const help = String(text);
  if (!NEEDS_HELP_ESCAPE.test(help)) return help;
  return help.replace(/\\/g, '\\\\').replace(/\n/g, '\\n');
}

function formatValue(value) {
  if (Number.isNaN(value)) return 'NaN';
  if (value === Infinity) return '+Inf';
  if (value === -Infinity) return '-Inf';
  return String(value);
}

function exposition(families) {
  let text = '';
  for (const f of families) {
    text += `# HELP ${f.name} ${escapeHelp(f.help)}\n# TYPE ${f.name} ${f.type}\n`;
    for (const { name, labels, value } of f.samples) {
      let set = '';
      for (const n in labels) set += `${set === '' ? '{' : ','}${n}="${escapeLabelValue(labels[n])}"`;
      text += `${name ?? f.name}${set === '' ? '' : `${set}}`} ${formatValue(value)}\n`;
    }
  }
  return text;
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
function nativeModule() {
  const unsupported = unsupportedPlatform();
  if (unsupported) throw unsupported;
  // Loaded on first use, so that requiring the entry costs nothing until then.
  if (native === null) native = require('./load')('system_info_metrics');
  return native;
}

function readSnapshot(options = {}) {
  return nativeModule().readSnapshot(nativeOptions(options));
}

// The same read on the module's reader threads, off the event loop; a module
// built without them (no libuv header at build time) reads synchronously.
async function readSnapshotAsync(options = {}) {
  const m = nativeModule();
  const args = nativeOptions(options);
  return m.readSnapshotAsync ? m.readSnapshotAsync(args) : m.readSnapshot(args);
}

function collect(options = {}) {
  return familiesFrom(readSnapshot(options), options);
}

function prometheus(options = {}) {
  return exposition(collect(options));
}

async function prometheusAsync(options = {}) {
  return exposition(familiesFrom(await readSnapshotAsync(options), options));
}

module.exports = {
  unsupportedPlatform, collect, prometheus, prometheusAsync, familiesFrom, exposition, escapeLabelValue, escapeHelp,
  readSnapshot, readSnapshotAsync, IGNORED_BLOCK_DEVICE, SECTOR_BYTES, DEFAULT_COLLECTORS, collectorNames,
  selectedCollectors, nativeOptions,
};
