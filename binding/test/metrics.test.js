'use strict';
// system_info_node/metrics: the families and their exposition, the
// OpenTelemetry instruments, and `system-info serve`.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

const root = path.resolve(__dirname, '../..');
const metrics = require('system_info_node/metrics');
const lib = require('../../lib/metrics');
const otel = require('../../lib/metrics_otel');
const { MeterProvider, MetricReader } = require('@opentelemetry/sdk-metrics');
const { startServe, request } = require('./serve_helpers');

const memTotalKiB = () => Number(/^MemTotal:\s+(\d+) kB$/m.exec(fs.readFileSync('/proc/meminfo', 'utf8'))[1]);

// The families of the exposition text: name -> { help, type, samples: [{labels, value}] }.
function parseExposition(text) {
  const families = new Map();
  const unescape = (v) => v.replace(/\\(["\\n])/g, (_, c) => (c === 'n' ? '\n' : c));
  for (const line of text.split('\n')) {
    if (line === '') continue;
    let m = /^# (HELP|TYPE) (\S+) (.*)$/.exec(line);
    if (m) {
      const f = families.get(m[2]) ?? { samples: [] };
      f[m[1] === 'HELP' ? 'help' : 'type'] = m[3];
      families.set(m[2], f);
      continue;
    }
    m = /^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? (\S+)$/.exec(line);
    assert.ok(m, `a sample line: ${line}`);
    const labels = {};
    for (const l of (m[2] ?? '').matchAll(/([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"/g)) labels[l[1]] = unescape(l[2]);
    assert.ok(families.has(m[1]), `${m[1]} has HELP and TYPE before its samples`);
    families.get(m[1]).samples.push({ labels, value: Number(m[3]) });
  }
  return families;
}

function disk(name, fields, over = {}) {
  return { name, major: 8, minor: 0, fields, path: '', wwn: '', model: '', serial: '', revision: '', ...over };
}

// One link of the snapshot, as the native reader returns it.
function link(over) {
  return { name: 'x', index: 0, iflink: over.index, type: 1, flags: 4099, operstate: 0, mtu: 1500, txQueueLength: 1000,
    group: 0, linkMode: 0, carrier: null, dormant: null, carrierChanges: 2, carrierUpCount: 1, carrierDownCount: 1,
    address: '02:00:00:00:00:01', broadcast: 'ff:ff:ff:ff:ff:ff', alias: '', stats64: [], speedMbps: null, duplex: '',
    addrAssignType: 0, nameAssignType: 1, devId: 0, ...over };
}

// The filesystem collector's figures for the volumes of a snapshot.
function filesystemFigures(volumes) {
  return volumes.flatMap((v) => {
    const labels = [['device', v.device], ['fstype', v.fsType], ['mountpoint', v.mountPoint]];
    return [['size', v.sizeBytes], ['free', v.freeBytes], ['avail', v.availBytes], ['files', v.files],
      ['files_free', v.filesFree], ['readonly', v.readOnly ? 1 : 0], ['device_error', 0]]
      .map(([key, value]) => ({ key, labels, value }));
  });
}

// Every collector of the table succeeded, as the native reader reports it;
// netdev hands rx_nohandler of each link's statistics over as a figure, and
// filesystem the volumes.
function outcomes(s) {
  const nohandler = s.links.filter((l) => l.stats64.length > 23)
    .map((l) => ({ key: 'receive_nohandler', labels: [['device', l.name]], value: l.stats64[23] }));
  const figures = { netdev: nohandler, filesystem: filesystemFigures(s.volumes) };
  return Object.keys(require('../../lib/collectors')).map((name) => ({ name, success: 1, noData: 0, error: '',
    durationSeconds: 0.001, figures: figures[name] ?? [] }));
}

// A snapshot as the native reader returns it, small enough to check by hand.
function snapshot(over = {}) {
  const s = snapshotFields(over);
  return { collectors: outcomes(s), ...s };
}

function snapshotFields(over) {
  return {
    timeSeconds: 1700000100.5, ticksPerSecond: 100,
    cpus: [{ cpu: '0', ticks: [150, 10, 45, 9000, 20, 1, 30, 5, 100, 7] },
      { cpu: '1', ticks: [150, 10, 45, 9000, 20, 1, 30, 5, null, null] }],
    interrupts: 123, contextSwitches: 456, bootTimeSeconds: 1700000000, forks: 789, procsRunning: 3, procsBlocked: 1,
    memory: [{ key: 'MemTotal', value: 1000, kib: true }, { key: 'MemFree', value: 400, kib: true },
      { key: 'Buffers', value: 50, kib: true }, { key: 'Cached', value: 150, kib: true },
      { key: 'SwapTotal', value: 200, kib: true }, { key: 'SwapFree', value: 50, kib: true },
      { key: 'Active(anon)', value: 7, kib: true }, { key: 'HugePages_Total', value: 2, kib: false }],
    load: [0.5, 1.25, 2],
    blockDevices: [disk('nvme0n1', [1, 2, 3, 4000, 5, 6, 7, 8000, 9, 10000, 11000, 12, 13, 14, 15000, 16, 17000],
      { major: 259, model: 'Samsung' }),
    disk('nvme0n1p1', [1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1]), disk('loop0', [1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1]),
    disk('sr0', [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11])],
    interfaces: [{ name: 'lo', fields: new Array(16).fill(9) },
      { name: 'eth0', fields: Array.from({ length: 16 }, (_, i) => i + 1) }],
    volumes: [{ device: '/dev/sda1', mountPoint: '/mnt/with "quote"\\and\nnewline', fsType: 'ext4', sizeBytes: 1000,
      freeBytes: 600, availBytes: 500, files: 100, filesFree: 40, readOnly: true }],
    hwmon: [{ chip: 'platform_coretemp_0', chipName: 'coretemp', sensor: 'temp1', label: 'Package id 0', celsius: 45.5 },
      { chip: 'platform_coretemp_0', chipName: 'coretemp', sensor: 'temp2', label: null, celsius: -1.25 },
      { chip: 'hwmon3', chipName: '', sensor: 'temp1', label: null, celsius: 20 }],
    thermalZones: [{ zone: '0', type: 'x86_pkg_temp', celsius: 51 }],
    uname: { sysname: 'Linux', nodename: 'box', release: '6.1.0', version: '#1 SMP', machine: 'x86_64', domainname: '(none)' },
    osRelease: [['NAME', 'Debian GNU/Linux'], ['ID', 'debian'], ['VERSION_ID', '12'],
      ['PRETTY_NAME', 'Debian GNU/Linux 12 (bookworm)']],
    pageSize: 4096,
    links: [link({ name: 'lo', index: 1, type: 772, flags: 9, operstate: 0 }),
      link({ name: 'eth0', index: 2, operstate: 6, carrier: 1, dormant: 0, speedMbps: 1000, duplex: 'full',
        stats64: Array.from({ length: 24 }, (_, i) => i + 100) }),
      link({ name: 'eth1', index: 3, flags: 4098, operstate: 2, speedMbps: null, duplex: '', addrAssignType: null,
        nameAssignType: null, devId: null, carrierChanges: null })],
    netstat: [{ protocol: 'Tcp', key: 'ActiveOpens', value: 50 }, { protocol: 'Tcp', key: 'MaxConn', value: -1 },
      { protocol: 'Ip', key: 'Forwarding', value: 2 }, { protocol: 'UdpLite6', key: 'InErrors', value: 3 },
      { protocol: 'TcpExt', key: 'ListenDrops', value: 4 }],
    sockstat: [{ protocol: 'sockets', key: 'used', value: 38 }, { protocol: 'TCP', key: 'inuse', value: 4 },
      { protocol: 'TCP', key: 'mem', value: 277 }, { protocol: 'FRAG6', key: 'memory', value: 0 }],
    vmstat: [{ key: 'pgfault', value: 10 }, { key: 'pgmajfault', value: 2 }, { key: 'oom_kill', value: 0 }],
    pressure: [{ resource: 'cpu', kind: 'some', totalUs: 3189691 }, { resource: 'io', kind: 'full', totalUs: 1500000 }],
    softnet: [{ cpu: '0', processed: 7, dropped: 1, timeSqueezed: 2 }],
    arpEntries: [{ device: 'eth0', count: 2 }],
    udpQueues: [{ ip: 'v4', tx: 16, rx: 512 }],
    filefdAllocated: 1239, filefdMaximum: 9223372036854775807,
    entropyAvailableBits: 256, entropyPoolSizeBits: 256,
    conntrackEntries: 3, conntrackLimit: 262144,
    conntrackStats: [{ key: 'entries', value: 6 }, { key: 'invalid', value: 7 }, { key: 'search_restart', value: 1 }],
    timex: { state: 5, offset: 2000, freq: 65536, maxerror: 16000000, esterror: 4000, status: 0x2040, constant: 2,
      tick: 10000, ppsfreq: 0, jitter: 3000, shift: 0, stabil: 0, jitcnt: 0, calcnt: 0, errcnt: 0, stbcnt: 0, tai: 37 },
    clocksources: [{ device: '0', current: 'tsc', available: ['kvm-clock', 'tsc'] }],
    timeZone: 'CET', timeZoneOffsetSeconds: 3600,
    selinuxEnabled: false,
    process: { cpuSeconds: 1.5, residentBytes: 4096000, virtualBytes: 8192000, startTimeSeconds: 1700000050.25,
      openFds: 11, maxFds: 1024, maxAddressSpace: 18446744073709551615 },
    ...over,
  };
}

function sample(families, name, labels = {}) {
  const f = families.find((x) => x.name === name);
  assert.ok(f, `${name} is there`);
  const s = f.samples.find((x) => Object.entries(labels).every(([k, v]) => x.labels[k] === v));
  assert.ok(s, `${name} ${JSON.stringify(labels)} is there`);
  return s.value;
}

test('families: base units and the node exporter names, labels and device choices', () => {
  const families = lib.familiesFrom(snapshot());
  const cases = [
    // name, labels, value: ticks to seconds, kB to bytes, sectors to bytes, ms to seconds.
    ['node_cpu_seconds_total', { cpu: '0', mode: 'user' }, 1.5],
    ['node_cpu_seconds_total', { cpu: '1', mode: 'steal' }, 0.05],
    ['node_cpu_guest_seconds_total', { cpu: '0', mode: 'nice' }, 0.07],
    ['node_memory_MemTotal_bytes', {}, 1024000],
    ['node_memory_Active_anon_bytes', {}, 7168],
    ['node_memory_HugePages_Total', {}, 2],
    ['node_disk_read_bytes_total', { device: 'nvme0n1' }, 3 * 512],
    ['node_disk_read_time_seconds_total', { device: 'nvme0n1' }, 4],
    ['node_disk_io_now', { device: 'nvme0n1' }, 9],
    ['node_disk_flush_requests_time_seconds_total', { device: 'nvme0n1' }, 17],
    ['node_disk_reads_completed_total', { device: 'sr0' }, 1],
    ['node_network_receive_bytes_total', { device: 'eth0' }, 1],
    ['node_network_transmit_carrier_total', { device: 'eth0' }, 15],
    ['node_filesystem_avail_bytes', { device: '/dev/sda1', fstype: 'ext4' }, 500],
    ['node_filesystem_readonly', { device: '/dev/sda1' }, 1],
    ['node_hwmon_temp_celsius', { chip: 'platform_coretemp_0', sensor: 'temp2' }, -1.25],
    ['node_hwmon_sensor_label', { label: 'Package id 0', sensor: 'temp1' }, 1],
    ['node_hwmon_chip_names', { chip: 'platform_coretemp_0', chip_name: 'coretemp' }, 1],
    ['node_thermal_zone_temp', { type: 'x86_pkg_temp', zone: '0' }, 51],
    ['node_load5', {}, 1.25],
    ['node_boot_time_seconds', {}, 1700000000],
    ['node_time_seconds', {}, 1700000100.5],
    ['node_context_switches_total', {}, 456],
    ['node_forks_total', {}, 789],
    ['node_intr_total', {}, 123],
    ['node_procs_blocked', {}, 1],
    ['node_os_version', { id: 'debian', id_like: '', name: 'Debian GNU/Linux' }, 12],
    ['node_uname_info', { nodename: 'box', domainname: '(none)' }, 1],
    ['node_os_info', { id: 'debian', version_id: '12', variant: '' }, 1],
    // The interface class and the network stack's tables.
    ['node_network_receive_nohandler_total', { device: 'eth0' }, 123],
    ['node_network_up', { device: 'eth0' }, 1],
    ['node_network_up', { device: 'lo' }, 0],
    ['node_network_carrier', { device: 'eth0' }, 1],
    ['node_network_speed_bytes', { device: 'eth0' }, 125000000],
    ['node_network_protocol_type', { device: 'lo' }, 772],
    ['node_network_iface_link', { device: 'eth1' }, 3],
    ['node_network_info', { device: 'eth0', duplex: 'full', operstate: 'up', broadcast: 'ff:ff:ff:ff:ff:ff' }, 1],
    ['node_network_info', { device: 'eth1', duplex: '', operstate: 'down' }, 1],
    ['node_netstat_Tcp_ActiveOpens', {}, 50],
    ['node_netstat_Ip_Forwarding', {}, 2],
    ['node_netstat_UdpLite6_InErrors', {}, 3],
    ['node_netstat_TcpExt_ListenDrops', {}, 4],
    ['node_sockstat_sockets_used', {}, 38],
    ['node_sockstat_TCP_mem_bytes', {}, 277 * 4096],
    ['node_sockstat_FRAG6_memory', {}, 0],
    ['node_vmstat_pgmajfault', {}, 2],
    ['node_pressure_cpu_waiting_seconds_total', {}, 3.189691],
    ['node_pressure_io_stalled_seconds_total', {}, 1.5],
    ['node_softnet_times_squeezed_total', { cpu: '0' }, 2],
    ['node_arp_entries', { device: 'eth0' }, 2],
    ['node_udp_queues', { ip: 'v4', queue: 'rx' }, 512],
    ['node_nf_conntrack_stat_invalid', {}, 7],
    ['node_nf_conntrack_entries_limit', {}, 262144],
    ['node_filefd_maximum', {}, 9223372036854775807],
    ['node_entropy_available_bits', {}, 256],
    ['node_selinux_enabled', {}, 0],
    // adjtimex: STA_NANO set, so offset and jitter are nanoseconds; TIME_ERROR is not synchronised.
    ['node_timex_offset_seconds', {}, 2e-6],
    ['node_timex_pps_jitter_seconds', {}, 3e-6],
    ['node_timex_maxerror_seconds', {}, 16],
    ['node_timex_frequency_adjustment_ratio', {}, 1.000001],
    ['node_timex_tick_seconds', {}, 0.01],
    ['node_timex_sync_status', {}, 0],
    ['node_timex_tai_offset_seconds', {}, 37],
    ['node_time_clocksource_available_info', { clocksource: 'kvm-clock', device: '0' }, 1],
    ['node_time_clocksource_current_info', { clocksource: 'tsc' }, 1],
    ['node_time_zone_offset_seconds', { time_zone: 'CET' }, 3600],
    ['node_disk_info', { device: 'nvme0n1', major: '259', minor: '0', model: 'Samsung', path: '' }, 1],
    ['node_filesystem_device_error', { mountpoint: '/mnt/with "quote"\\and\nnewline' }, 0],
    ['process_cpu_seconds_total', {}, 1.5],
    ['process_open_fds', {}, 11],
    ['process_virtual_memory_max_bytes', {}, 18446744073709551615],
    ['process_start_time_seconds', {}, 1700000050.25],
  ];
  for (const [name, labels, value] of cases) assert.equal(sample(families, name, labels), value, name);

  const devices = (name) => families.find((f) => f.name === name).samples.map((s) => s.labels.device);
  // Partitions, loop devices and loopback traffic are left out, as the node exporter does by default.
  assert.deepEqual(devices('node_disk_reads_completed_total'), ['nvme0n1', 'sr0']);
  // An 11-column device has no flush series; the 17-column one does.
  assert.deepEqual(devices('node_disk_flush_requests_total'), ['nvme0n1']);
  assert.deepEqual(devices('node_network_receive_bytes_total'), ['eth0']);
  // The interface class lists every interface; carrier and speed only what is up and answers.
  assert.deepEqual(devices('node_network_up'), ['lo', 'eth0', 'eth1']);
  assert.deepEqual(devices('node_network_carrier'), ['eth0']);
  assert.deepEqual(devices('node_network_speed_bytes'), ['eth0']);
  assert.deepEqual(devices('node_network_carrier_changes_total'), ['lo', 'eth0']);
  assert.deepEqual(devices('node_network_address_assign_type'), ['lo', 'eth0']);
  // A field no metric name can carry is left out.
  const odd = lib.familiesFrom(snapshot({ netstat: [{ protocol: 'Tcp', key: 'Bad-Key', value: 1 }],
    vmstat: [{ key: 'pg fault', value: 1 }] }));
  assert.ok(!odd.some((f) => /^node_(netstat|vmstat)_/.test(f.name)));
  // One name per chip, and none for a chip without a name file.
  assert.equal(families.find((f) => f.name === 'node_hwmon_chip_names').samples.length, 1);
  // Guest columns that the kernel did not write are no series.
  assert.deepEqual(families.find((f) => f.name === 'node_cpu_guest_seconds_total').samples.map((s) => s.labels.cpu), ['0', '0']);
  for (const f of families) {
    assert.match(f.name, /^(node|process)_[a-zA-Z0-9_]+$/);
    // The netstat and vmstat fields are untyped, as the node exporter has them.
    assert.ok(['counter', 'gauge'].includes(f.type) || /^node_(netstat|vmstat)_/.test(f.name), f.name);
    assert.ok(f.help.length > 0 && typeof f.unit === 'string', f.name);
    assert.equal(f.type === 'counter', f.name.endsWith('_total'), `${f.name} is a counter exactly when named _total`);
  }
});

test('families: what the machine lacks is left out, never a made-up 0', () => {
  const families = lib.familiesFrom(snapshot({
    bootTimeSeconds: null, procsBlocked: null, hwmon: [], thermalZones: [], volumes: [], osRelease: [],
    cpus: [{ cpu: '0', ticks: [1, 2, 3, 4, null, null, null, null, null, null] }],
    timex: null, pressure: [], conntrackEntries: null, conntrackStats: [], filefdAllocated: null, softnet: [],
    arpEntries: [], udpQueues: [], clocksources: [],
  }));
  const names = new Set(families.map((f) => f.name));
  for (const gone of ['node_boot_time_seconds', 'node_procs_blocked', 'node_hwmon_temp_celsius', 'node_thermal_zone_temp',
    'node_filesystem_size_bytes', 'node_os_info', 'node_os_version', 'node_cpu_guest_seconds_total',
    'node_timex_status', 'node_pressure_cpu_waiting_seconds_total', 'node_nf_conntrack_entries',
    'node_nf_conntrack_stat_found', 'node_filefd_allocated', 'node_softnet_processed_total', 'node_arp_entries',
    'node_udp_queues', 'node_time_clocksource_current_info', 'node_filesystem_device_error']) {
    assert.ok(!names.has(gone), gone);
  }
  assert.deepEqual(families.find((f) => f.name === 'node_cpu_seconds_total').samples.map((s) => s.labels.mode),
    ['user', 'nice', 'system', 'idle']);
  // Repeated series would make a scrape fail: a chip name that coincides
  // after cleaning keeps its first, and a key no name can carry is dropped.
  const odd = lib.familiesFrom(snapshot({
    hwmon: [{ chip: 'a_b', chipName: 'x', sensor: 'temp1', label: null, celsius: 1 },
      { chip: 'a_b', chipName: 'y', sensor: 'temp1', label: null, celsius: 2 }],
    memory: [{ key: 'Odd Key', value: 1, kib: true }, { key: 'MemTotal', value: 1, kib: true }],
  }));
  assert.deepEqual(odd.find((f) => f.name === 'node_hwmon_temp_celsius').samples, [{ labels: { chip: 'a_b', sensor: 'temp1' }, value: 1 }]);
  assert.deepEqual(odd.filter((f) => f.name.startsWith('node_memory_')).map((f) => f.name), ['node_memory_MemTotal_bytes']);
  // A rolling release without a numeric VERSION_ID keeps its info series only.
  const rolling = lib.familiesFrom(snapshot({ osRelease: [['ID', 'arch'], ['VERSION_ID', 'rolling'], ['__proto__', 'x']] })).map((f) => f.name);
  assert.ok(rolling.includes('node_os_info') && !rolling.includes('node_os_version'));
});

test('options: device choices, process families and their errors, as the node exporter takes its flags', () => {
  const devices = (families, name) => families.find((f) => f.name === name)?.samples.map((x) => x.labels.device) ?? [];
  const cases = [
    // options, node_network_receive_bytes_total devices, node_disk_io_now devices
    [{}, ['eth0'], ['nvme0n1', 'sr0']],
    [{ netdev: { deviceInclude: '^l' } }, ['lo'], ['nvme0n1', 'sr0']],
    [{ netdev: { deviceExclude: 'eth' } }, ['lo'], ['nvme0n1', 'sr0']],
    [{ diskstats: { deviceExclude: '^sr\\d+$' } }, ['eth0'], ['nvme0n1', 'nvme0n1p1', 'loop0']],
    // An empty pattern is no filter, as an empty flag is the exporter's.
    [{ diskstats: { deviceExclude: '' }, netdev: { deviceExclude: '' } }, ['lo', 'eth0'], ['nvme0n1', 'nvme0n1p1', 'loop0', 'sr0']],
    [{ netdev: { deviceInclude: '' } }, ['eth0'], ['nvme0n1', 'sr0']],
  ];
  for (const [options, net, disks] of cases) {
    const families = lib.familiesFrom(snapshot(), options);
    assert.deepEqual(devices(families, 'node_network_receive_bytes_total'), net, JSON.stringify(options));
    assert.deepEqual(devices(families, 'node_disk_io_now'), disks, JSON.stringify(options));
    // The exporter prints families sorted by name.
    const names = families.map((f) => f.name);
    assert.deepEqual(names, [...names].sort(), 'sorted by name');
    assert.ok(names.includes('process_open_fds'));
  }
  assert.ok(!lib.familiesFrom(snapshot(), { processFamilies: false }).some((f) => f.name.startsWith('process_')));
  for (const [options, message] of [
    [{ netdev: { deviceInclude: 'a', deviceExclude: 'b' } }, /mutually exclusive/],
    [{ diskstats: { deviceExclude: '(' } }, /diskstats.deviceExclude is not a valid regular expression/],
    [{ netdev: { deviceExclude: 5 } }, /netdev.deviceExclude must be a regular expression's source string/],
    [{ onCollectorError: 'log' }, /onCollectorError must be a function/],
    [{ collectors: { enable: ['nosuch'] } }, /unknown collector 'nosuch'/],
  ]) {
    assert.throws(() => lib.familiesFrom(snapshot(), options), { name: 'TypeError', message }, JSON.stringify(options));
    assert.throws(() => lib.collect(options), { name: 'TypeError', message }, 'before any read');
  }
  // Labels in order of their names in the text, however a family built them.
  const text = lib.exposition([{ name: 'x', help: 'h', type: 'gauge', unit: '', samples: [{ labels: { b: '1', a: '2' }, value: 1 }] }]);
  assert.match(text, /^x\{a="2",b="1"\} 1$/m);
});

test('options: the collectors chosen as the exporter chooses them, and only those read', () => {
  const cases = [
    // options, what is in the selection, what is not
    [{}, ['cpu', 'meminfo', 'textfile', 'filesystem'], []],
    [{ collectors: { disable: ['cpu', 'textfile'] } }, ['meminfo'], ['cpu', 'textfile']],
    [{ collectors: { disableDefaults: true, enable: ['uname'] } }, ['uname'], ['cpu', 'meminfo']],
    [{ include: ['loadavg', 'uname'] }, ['loadavg', 'uname'], ['cpu']],
    // collect[] filters what is enabled, it enables nothing.
    [{ collectors: { disable: ['uname'] }, include: ['loadavg', 'uname'] }, ['loadavg'], ['uname', 'cpu']],
  ];
  for (const [options, on, off] of cases) {
    const chosen = lib.selectedCollectors(options);
    for (const name of on) assert.ok(chosen.includes(name), `${JSON.stringify(options)}: ${name}`);
    for (const name of off) assert.ok(!chosen.includes(name), `${JSON.stringify(options)}: not ${name}`);
  }
  assert.deepEqual(lib.selectedCollectors({ include: ['uname', 'loadavg'] }), ['loadavg', 'uname'], 'in the table\'s order');
  // Only the chosen collectors are read and reported; the process families come with any read.
  const names = lib.collect({ include: ['loadavg'] }).map((f) => f.name);
  assert.deepEqual(names.filter((n) => !n.startsWith('process_')),
    ['node_load1', 'node_load15', 'node_load5', 'node_scrape_collector_duration_seconds', 'node_scrape_collector_success']);
  assert.ok(names.includes('process_resident_memory_bytes'));
  const text = lib.prometheus({ collectors: { disableDefaults: true, enable: ['uname'] }, processFamilies: false });
  assert.deepEqual([...text.matchAll(/^# TYPE (\S+)/gm)].map((m) => m[1]),
    ['node_scrape_collector_duration_seconds', 'node_scrape_collector_success', 'node_uname_info']);
});

test('exposition: label values and help text escaped as the 0.0.4 format requires', () => {
  const cases = [
    ['plain', 'plain', 'plain'],
    ['back\\slash', 'back\\\\slash', 'back\\\\slash'],
    ['say "hi"', 'say \\"hi\\"', 'say "hi"'],
    ['two\nlines', 'two\\nlines', 'two\\nlines'],
    ['\\n literally', '\\\\n literally', '\\\\n literally'],
  ];
  for (const [raw, label, help] of cases) {
    assert.equal(lib.escapeLabelValue(raw), label, raw);
    assert.equal(lib.escapeHelp(raw), help, raw);
  }
  const text = lib.exposition([{ name: 'x_total', help: 'a\nb', type: 'counter', unit: '',
    samples: [{ labels: { a: 'q"\\\n' }, value: 2 }, { labels: {}, value: NaN }, { labels: {}, value: -Infinity }] }]);
  assert.equal(text, '# HELP x_total a\\nb\n# TYPE x_total counter\nx_total{a="q\\"\\\\\\n"} 2\nx_total NaN\nx_total -Inf\n');
  // Round trip through a parser: the awkward mount point comes back as it was.
  const parsed = parseExposition(lib.exposition(lib.familiesFrom(snapshot())));
  assert.equal(parsed.get('node_filesystem_size_bytes').samples[0].labels.mountpoint, '/mnt/with "quote"\\and\nnewline');
});

test('collect() reads this machine now, in base units, counters cumulative', () => {
  const first = metrics.collect();
  assert.equal(sample(first, 'node_memory_MemTotal_bytes'), memTotalKiB() * 1024);
  const cpuRows = fs.readFileSync('/proc/stat', 'utf8').split('\n').filter((l) => /^cpu\d+ /.test(l)).length;
  assert.equal(first.find((f) => f.name === 'node_cpu_seconds_total').samples.length, cpuRows * 8);
  const btime = Number(/^btime (\d+)$/m.exec(fs.readFileSync('/proc/stat', 'utf8'))[1]);
  assert.equal(sample(first, 'node_boot_time_seconds'), btime);
  assert.ok(Math.abs(sample(first, 'node_time_seconds') - Date.now() / 1000) < 5);
  const [l1] = fs.readFileSync('/proc/loadavg', 'utf8').split(' ').map(Number);
  assert.ok(Math.abs(sample(first, 'node_load1') - l1) < 5);
  const rootFs = fs.statfsSync('/');
  assert.equal(sample(first, 'node_filesystem_size_bytes', { mountpoint: '/' }), rootFs.blocks * rootFs.bsize);
  assert.equal(sample(first, 'node_uname_info').valueOf(), 1);
  assert.equal(first.find((f) => f.name === 'node_uname_info').samples[0].labels.nodename, os.hostname());

  for (let i = 0; i < 1e6; i++) Math.sqrt(i); // some CPU time between the reads
  const second = metrics.collect();
  for (const f of second.filter((x) => x.type === 'counter')) {
    const before = first.find((x) => x.name === f.name);
    for (const s of f.samples) {
      const was = before?.samples.find((x) => JSON.stringify(x.labels) === JSON.stringify(s.labels));
      if (was) assert.ok(s.value >= was.value, `${f.name} ${JSON.stringify(s.labels)} does not go back`);
    }
  }
  assert.ok(sample(second, 'node_context_switches_total') > sample(first, 'node_context_switches_total'));
});

test('promtool accepts the exposition text', () => {
  const r = spawnSync('promtool', ['check', 'metrics'], { input: metrics.prometheus(), encoding: 'utf8' });
  assert.ok(!r.error, `promtool is installed (Debian package prometheus): ${r.error?.message}`);
  // Exit 3 is lint advice only; the one piece of it allowed is the node exporter's own
  // names (node_memory_MemTotal_bytes, node_netstat_Tcp_InSegs, node_entropy_available_bits),
  // which dashboards rely on.
  assert.ok(r.status === 0 || r.status === 3, `promtool exit ${r.status}: ${r.stderr}${r.stdout}`);
  const advice = `${r.stdout}${r.stderr}`.split('\n').filter((l) => l.trim() !== '');
  for (const line of advice) {
    assert.match(line, /^(node_(memory|netstat|sockstat)_\S+ metric names should be written in 'snake_case' not 'camelCase'|node_entropy_\w+_bits use base unit "bytes" instead of "bits")$/);
  }
});

test('a scrape reads each source once and never sleeps', () => {
  // The first scrape loads the add-on; a marker open then starts the scrape traced.
  const script = "const m = require('system_info_node/metrics'); m.prometheus();" +
    "try { require('fs').openSync('/nonexistent/scrape-marker'); } catch {} m.prometheus();";
  const r = spawnSync('strace', ['-f', '-qq', '-e', 'trace=openat,nanosleep,clock_nanosleep', process.execPath, '-e', script],
    { cwd: root, encoding: 'utf8' });
  assert.ok(!r.error, `strace is installed: ${r.error?.message}`);
  assert.equal(r.status, 0, r.stderr);
  const lines = r.stderr.split('\n');
  const marker = lines.findIndex((l) => l.includes('/nonexistent/scrape-marker'));
  assert.ok(marker >= 0, 'the marker is traced');
  const scrape = lines.slice(marker + 1);
  for (const file of ['/proc/stat', '/proc/meminfo', '/proc/loadavg', '/proc/diskstats', '/proc/self/mountinfo',
    '/proc/filesystems', '/proc/net/netstat', '/proc/net/snmp', '/proc/net/snmp6',
    '/proc/net/sockstat', '/proc/net/sockstat6', '/proc/net/softnet_stat', '/proc/net/arp',
    '/proc/net/udp', '/proc/net/udp6', '/proc/vmstat', '/proc/pressure/cpu', '/proc/pressure/io',
    '/proc/pressure/memory', '/proc/sys/fs/file-nr', '/proc/self/stat', '/proc/self/statm']) {
    assert.equal(scrape.filter((l) => l.includes(`openat(AT_FDCWD, "${file}"`)).length, 1, `${file}: once per scrape`);
  }
  assert.deepEqual(scrape.filter((l) => /nanosleep\(/.test(l)), [], 'no sleep in a scrape');
});

// A child node reading the families (or the error) and the collectors that
// failed as JSON, with `env` added.
function collectInChild({ env = {}, wrap } = {}) {
  const script = "try { const failures = {}; const f = require('system_info_node/metrics').collect(" +
    '{ onCollectorError: (name, message) => { failures[name] = message; } });' +
    ' console.log(JSON.stringify({ families: Object.fromEntries(f.map((x) => [x.name, x.samples])), failures })); }' +
    ' catch (e) { console.log(JSON.stringify({ code: e.code, message: e.message })); }';
  const argv = [process.execPath, '-e', script];
  const options = { cwd: root, encoding: 'utf8', env: { ...process.env, ...env } };
  const r = wrap === undefined ? spawnSync(argv[0], argv.slice(1), options)
    : spawnSync('sh', ['-c', wrap, 'sh', ...argv], options);
  assert.equal(r.status, 0, r.stderr);
  return JSON.parse(r.stdout);
}

const success = (out, collector) =>
  out.families.node_scrape_collector_success.find((x) => x.labels.collector === collector)?.value;

test('a fault in a source of the network stack or the kernel tables fails its collector alone; a table the kernel lacks is no family', () => {
  const shim = path.join(root, 'build', 'libfault_shim.so');
  const cases = [
    // Read on a thread of its own: its failure still reaches its collector.
    ['/proc/net/snmp', 'open', 'EMFILE', 'netstat', 'Failed to read /proc/net/snmp: Too many open files',
      'node_netstat_Tcp_ActiveOpens'],
    // A read is matched by its descriptor's path, /proc/PID/net/udp6.
    ['/proc/*/net/udp6', 'read', 'EIO', 'udp_queues', 'Failed to read /proc/net/udp6: Input/output error', 'node_udp_queues'],
    ['/proc/pressure/io', 'open', 'ENFILE', 'pressure', 'Failed to read /proc/pressure/io: Too many open files in system',
      'node_pressure_cpu_waiting_seconds_total'],
    ['/proc/sys/fs/file-nr', 'open', 'ENOMEM', 'filefd', 'Failed to read /proc/sys/fs/file-nr: Cannot allocate memory',
      'node_filefd_allocated'],
    // The serving process is no collector: its families go, the machine's stay.
    ['/proc/self/stat', 'open', 'EIO', 'process', 'Failed to read /proc/self/stat: Input/output error', 'process_open_fds'],
    // IPv6 disabled, no conntrack module, no pressure accounting.
    ['/proc/net/snmp6,/proc/net/sockstat6,/proc/net/udp6,/proc/sys/net/netfilter/*,/proc/net/stat/*,/proc/pressure/*',
      'open', 'ENOENT', null, null, null],
  ];
  for (const [paths, call, errno, collector, message, gone] of cases) {
    const out = collectInChild({ env: { LD_PRELOAD: shim, FAULT_CALLS: call, FAULT_PATHS: paths, FAULT_ERRNO: errno } });
    const names = Object.keys(out.families ?? {});
    assert.ok(names.includes('node_memory_MemTotal_bytes') && names.includes('node_load1'), `${paths}: the rest is served`);
    if (message !== null) {
      assert.deepEqual(out.failures, { [collector]: message }, paths);
      assert.ok(!names.includes(gone), `${paths}: ${gone} is left out`);
      if (collector !== 'process') assert.equal(success(out, collector), 0, paths);
      continue;
    }
    assert.deepEqual(out.failures, {}, 'what the machine lacks is no failure');
    for (const f of ['node_netstat_Ip6_InOctets', 'node_sockstat_TCP6_inuse', 'node_nf_conntrack_entries',
      'node_nf_conntrack_stat_found', 'node_pressure_io_waiting_seconds_total']) {
      assert.ok(!names.includes(f), f);
    }
    assert.equal(success(out, 'conntrack'), 0, 'no conntrack module is no data');
    assert.deepEqual(out.families.node_udp_queues.map((s) => s.labels.ip), ['v4', 'v4']);
    assert.ok(names.includes('node_netstat_Tcp_ActiveOpens'));
  }
});

test("network figures are the caller's own namespace's, whatever /sys shows", () => {
  // A fresh network namespace with one ifb interface of a unique name (this
  // kernel may have no dummy driver); /sys stays the host's until it is
  // mounted afresh.
  const dummy = `fleet${process.pid % 100000}`;
  const setup = `ip link add ${dummy} type ifb && ip link set ${dummy} mtu 1234 && ip link set ${dummy} up && `;
  const inner = collectInChild({ wrap: `unshare -n sh -c '${setup}exec "$@"' sh "$@"` });
  const f = inner.families;
  const devices = (name) => (f[name] ?? []).map((x) => x.labels.device).sort();
  assert.deepEqual(devices('node_network_up'), [dummy, 'lo'].sort());
  assert.deepEqual(devices('node_network_receive_bytes_total'), [dummy]);
  assert.equal(f.node_network_mtu_bytes.find((x) => x.labels.device === dummy).value, 1234);
  assert.equal(f.node_network_info.find((x) => x.labels.device === dummy).labels.operstate, 'unknown');
  assert.equal(f.node_network_carrier.find((x) => x.labels.device === dummy).value, 1);
  // The host's /sys has no such interface: its sysfs-only figures are left out.
  assert.ok(!devices('node_network_address_assign_type').includes(dummy));
  // The namespace's own counters: nothing has been sent in it.
  assert.equal(f.node_netstat_IpExt_OutOctets[0].value, 0);
  assert.equal(f.node_netstat_Tcp_ActiveOpens[0].value, 0);
  assert.equal(f.node_sockstat_TCP_inuse[0].value, 0);
  assert.deepEqual(f.node_arp_entries ?? [], []);

  // With a /sys of its own, sysfs shows the namespace and its figures come in.
  const mounted = collectInChild({ wrap: `unshare -n -m --propagation private sh -c '${setup}` +
    `mount -t sysfs none /sys && exec "$@"' sh "$@"` });
  const assigned = mounted.families.node_network_address_assign_type.find((x) => x.labels.device === dummy);
  assert.ok(assigned, 'the dummy is in the namespace\'s own /sys');
  assert.equal(assigned.value, 1, 'an ifb has a random address (NET_ADDR_RANDOM)');
});

test('a missing /proc fails the collectors that read it, never a 0 or a crash', () => {
  // A private mount namespace with an empty /proc: nothing reaches the host.
  const script = "const failures = {}; const f = require('system_info_node/metrics').collect(" +
    '{ onCollectorError: (name, message) => { failures[name] = message; } });' +
    ' console.log(JSON.stringify({ names: f.map((x) => x.name), failures }));';
  const r = spawnSync('unshare', ['-m', '--propagation', 'private', 'sh', '-c',
    'mount -t tmpfs none /proc && exec "$0" -e "$1"', process.execPath, script], { cwd: root, encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  const out = JSON.parse(r.stdout);
  assert.equal(out.failures.cpu, 'Failed to read /proc/stat: No such file or directory');
  assert.equal(out.failures.meminfo, 'Failed to read /proc/meminfo: No such file or directory');
  assert.ok(!out.names.includes('node_cpu_seconds_total') && !out.names.includes('node_memory_MemTotal_bytes'));
  // What needs no /proc is still served.
  assert.ok(out.names.includes('node_uname_info') && out.names.includes('node_scrape_collector_success'));
});

test('the declarations type-check against real use', () => {
  const tsc = path.join(root, 'node_modules', 'typescript', 'bin', 'tsc');
  const r = spawnSync(process.execPath, [tsc, '--strict', '--noEmit', '--module', 'nodenext', '--moduleResolution', 'nodenext',
    '--target', 'es2022', path.join(__dirname, 'typescript', 'metrics_usage.ts')], { cwd: root, encoding: 'utf8' });
  assert.equal(r.status, 0, r.stdout + r.stderr);
});

test('the ES module form offers the same functions', () => {
  const r = spawnSync(process.execPath, ['--input-type=module', '-e',
    "import m, { collect, prometheus, registerInstruments } from 'system_info_node/metrics';" +
    'console.log(typeof collect, typeof prometheus, typeof registerInstruments, m.collect === collect)'], { cwd: root, encoding: 'utf8' });
  assert.equal(r.stdout.trim(), 'function function function true', r.stderr);
  // The main entry keeps exactly its ten functions.
  assert.deepEqual(Object.keys(require('system_info_node')), require('../../lib/names'));
});

// OpenTelemetry -------------------------------------------------------------

class MemoryReader extends MetricReader {
  async onForceFlush() {}
  async onShutdown() {}
}

function meterWithReader() {
  const reader = new MemoryReader();
  const provider = new MeterProvider({ readers: [reader] });
  return { meter: provider.getMeter('system_info_node-test'), reader, provider };
}

async function collectOnce(reader) {
  const { resourceMetrics, errors } = await reader.collect();
  assert.deepEqual(errors, []);
  const out = new Map();
  for (const scope of resourceMetrics.scopeMetrics) {
    for (const m of scope.metrics) out.set(m.descriptor.name, m);
  }
  return out;
}

// The instruments of each naming, with their units and attribute keys.
function expectedInstruments(legacy) {
  const cpu = legacy ? ['system.cpu.logical_number', 'system.cpu.state'] : ['cpu.logical_number', 'cpu.mode'];
  const net = [legacy ? 'system.device' : 'network.interface.name', 'network.io.direction'];
  const fs = ['system.device', 'system.filesystem.mountpoint', 'system.filesystem.type', 'system.filesystem.mode'];
  return {
    'system.cpu.time': ['s', cpu],
    'system.cpu.utilization': ['1', cpu],
    'system.cpu.logical.count': ['{cpu}', []],
    'system.cpu.load_average.1m': ['{thread}', []],
    'system.cpu.load_average.5m': ['{thread}', []],
    'system.cpu.load_average.15m': ['{thread}', []],
    'system.memory.usage': ['By', ['system.memory.state']],
    'system.memory.limit': ['By', []],
    'system.memory.utilization': ['1', ['system.memory.state']],
    'system.paging.usage': ['By', ['system.paging.state']],
    'system.filesystem.usage': ['By', [...fs, 'system.filesystem.state']],
    'system.filesystem.utilization': ['1', fs],
    'system.disk.io': ['By', ['system.device', 'disk.io.direction']],
    'system.disk.operations': ['{operation}', ['system.device', 'disk.io.direction']],
    'system.network.io': ['By', net],
    [legacy ? 'system.network.packets' : 'system.network.packet.count']: ['{packet}', net],
    'system.network.errors': ['{error}', net],
    [legacy ? 'system.network.dropped' : 'system.network.packet.dropped']: ['{packet}', net],
    'system.uptime': ['s', []],
    'process.cpu.time': ['s', [legacy ? 'process.cpu.state' : 'cpu.mode']],
    'process.memory.usage': ['By', []],
    'process.memory.virtual': ['By', []],
    'process.thread.count': ['{thread}', []],
    'process.open_file_descriptor.count': ['{file_descriptor}', []],
  };
}

for (const conventions of ['current', 'legacy']) {
  test(`OpenTelemetry (${conventions} names): instruments, units, attributes and ranges on this machine`, async () => {
    const legacy = conventions === 'legacy';
    const { meter, reader, provider } = meterWithReader();
    metrics.registerInstruments(meter, legacy ? { conventions } : undefined);
    await collectOnce(reader);
    const got = await collectOnce(reader);
    const expected = expectedInstruments(legacy);
    assert.deepEqual([...got.keys()].sort(), Object.keys(expected).filter((k) => k !== 'system.paging.usage' || got.has(k))
      .concat(got.has('system.paging.utilization') ? ['system.paging.utilization'] : []).sort());
    for (const [name, [unit, attributes]] of Object.entries(expected)) {
      const m = got.get(name);
      assert.ok(m, name);
      assert.equal(m.descriptor.unit, unit, name);
      assert.ok(m.dataPoints.length > 0, `${name} has points`);
      for (const p of m.dataPoints) {
        assert.deepEqual(Object.keys(p.attributes).sort(), [...attributes].sort(), name);
        assert.ok(Number.isFinite(p.value) && p.value >= 0, `${name} ${p.value}`);
        if (unit === '1') assert.ok(p.value <= 1, `${name} ${JSON.stringify(p.attributes)} ${p.value} within 0..1`);
      }
    }
    const states = (name, key) => [...new Set(got.get(name).dataPoints.map((p) => p.attributes[key]))].sort();
    assert.deepEqual(states('system.cpu.time', legacy ? 'system.cpu.state' : 'cpu.mode'),
      ['idle', 'interrupt', 'iowait', 'nice', 'steal', 'system', 'user']);
    assert.deepEqual(states('system.memory.usage', 'system.memory.state'), ['buffers', 'cached', 'free', 'used']);
    assert.deepEqual(states('system.filesystem.usage', 'system.filesystem.state'), ['free', 'reserved', 'used']);
    assert.deepEqual(states('system.network.io', 'network.io.direction'), ['receive', 'transmit']);
    assert.deepEqual(states('process.cpu.time', legacy ? 'process.cpu.state' : 'cpu.mode'), ['system', 'user']);
    const memory = Object.fromEntries(got.get('system.memory.usage').dataPoints
      .map((p) => [p.attributes['system.memory.state'], p.value]));
    const meminfo = (key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB$`, 'm').exec(fs.readFileSync('/proc/meminfo', 'utf8'))[1]) * 1024;
    if (legacy) {
      assert.equal(memory.used + memory.free + memory.buffers + memory.cached, memTotalKiB() * 1024,
        'the older states add up to MemTotal');
    } else {
      // MemTotal − MemAvailable, which moves between two reads.
      const used = meminfo('MemTotal') - meminfo('MemAvailable');
      assert.ok(Math.abs(memory.used - used) < 0.05 * meminfo('MemTotal'), `used ${memory.used} near ${used}`);
    }
    assert.equal(got.get('system.memory.limit').dataPoints[0].value, memTotalKiB() * 1024);
    assert.equal(got.get('system.cpu.logical.count').dataPoints[0].value, os.cpus().length);
    const one = (name) => got.get(name).dataPoints[0].value;
    const threads = Number(/^Threads:\s+(\d+)$/m.exec(fs.readFileSync('/proc/self/status', 'utf8'))[1]);
    assert.ok(Math.abs(one('process.thread.count') - threads) <= 2, `threads ${one('process.thread.count')} near ${threads}`);
    assert.ok(one('process.memory.virtual') >= one('process.memory.usage'));
    assert.ok(Math.abs(one('process.memory.usage') - process.memoryUsage.rss()) < 64 * 2 ** 20);
    await provider.shutdown();
  });
}

test('OpenTelemetry: the calling process: descriptors counted exactly, processor time as getrusage gives it', async () => {
  const { meter, reader, provider } = meterWithReader();
  metrics.registerInstruments(meter);
  const value = (got, name, attributes = {}) => got.get(name).dataPoints
    .find((p) => Object.entries(attributes).every(([k, v]) => p.attributes[k] === v)).value;
  const before = await collectOnce(reader);
  const opened = Array.from({ length: 10 }, () => fs.openSync('/dev/null', 'r'));
  const cpuBefore = process.cpuUsage();
  const after = await collectOnce(reader);
  const cpuAfter = process.cpuUsage();
  opened.forEach((fd) => fs.closeSync(fd));
  assert.equal(value(after, 'process.open_file_descriptor.count') - value(before, 'process.open_file_descriptor.count'), 10);
  const user = value(after, 'process.cpu.time', { 'cpu.mode': 'user' });
  assert.ok(user >= cpuBefore.user / 1e6 && user <= cpuAfter.user / 1e6, `user ${user} s`);
  assert.throws(() => metrics.registerInstruments(meter, { conventions: 'v1.21' }),
    { name: 'TypeError', message: /conventions must be 'current' or 'legacy'/ });
  await provider.shutdown();
});

test('OpenTelemetry: utilization is taken between successive collections', async () => {
  const { meter, reader, provider } = meterWithReader();
  const reads = [
    snapshot({ cpus: [{ cpu: '0', ticks: [100, 0, 100, 700, 100, 0, 0, 0, 0, 0] }] }),
    // +30 user, +10 system, +60 idle: 100 ticks passed.
    snapshot({ cpus: [{ cpu: '0', ticks: [130, 0, 110, 760, 100, 0, 0, 0, 0, 0] }] }),
    // No tick passed: the last shares stand, never a division by zero.
    snapshot({ cpus: [{ cpu: '0', ticks: [130, 0, 110, 760, 100, 0, 0, 0, 0, 0] }] }),
  ];
  otel.registerInstruments(meter, { readSnapshot: () => reads.shift() });
  const util = (got) => Object.fromEntries(got.get('system.cpu.utilization')?.dataPoints
    .map((p) => [p.attributes['cpu.mode'], p.value]) ?? []);
  const first = util(await collectOnce(reader));
  assert.equal(first.user, 0.1, 'the first collection: since boot');
  const second = util(await collectOnce(reader));
  assert.deepEqual(second, { user: 0.3, nice: 0, system: 0.1, idle: 0.6, iowait: 0, interrupt: 0, steal: 0 });
  assert.deepEqual(util(await collectOnce(reader)), second);
  await provider.shutdown();
});

test('OpenTelemetry: a read failure reaches the reader as an error, and a non-meter is refused', async () => {
  const { meter, reader, provider } = meterWithReader();
  otel.registerInstruments(meter, { readSnapshot: () => { throw Object.assign(new Error('Failed to read /proc/stat: Input/output error'), { code: 'GenericFailure' }); } });
  const { errors } = await reader.collect();
  assert.equal(errors.length, 1);
  assert.match(String(errors[0].message ?? errors[0]), /Failed to read \/proc\/stat/);
  await provider.shutdown();
  for (const bad of [undefined, null, {}, 'meter', { createObservableGauge() {} }]) {
    assert.throws(() => metrics.registerInstruments(bad), { name: 'TypeError', message: /Meter from @opentelemetry\/api/ });
  }
  // unregister stops the reads.
  const second = meterWithReader();
  let calls = 0;
  const registration = otel.registerInstruments(second.meter, { readSnapshot: () => { calls += 1; return snapshot(); } });
  await collectOnce(second.reader);
  registration.unregister();
  await second.reader.collect();
  assert.equal(calls, 1);
  await second.provider.shutdown();
});

// system-info serve ---------------------------------------------------------

test('serve: GET /metrics, 404 elsewhere, 405 with Allow, concurrent scrapes, clean stop', async () => {
  const server = startServe();
  try {
    const port = await server.listening;
    const ok = await request(port);
    assert.equal(ok.status, 200);
    assert.equal(ok.headers['content-type'], 'text/plain; version=0.0.4; charset=utf-8');
    const families = parseExposition(ok.body);
    assert.equal(families.get('node_memory_MemTotal_bytes').samples[0].value, memTotalKiB() * 1024);
    assert.equal(families.get('node_cpu_seconds_total').type, 'counter');

    const head = await request(port, { method: 'HEAD' });
    assert.equal(head.status, 200);
    assert.equal(head.body, '');
    assert.equal((await request(port, { path: '/metrics?x=1' })).status, 200);
    for (const p of ['/', '/metric', '/metrics/', '/favicon.ico']) assert.equal((await request(port, { path: p })).status, 404, p);
    for (const method of ['POST', 'PUT', 'DELETE']) {
      const r = await request(port, { method });
      assert.equal(r.status, 405, method);
      assert.equal(r.headers.allow, 'GET, HEAD');
    }
    const many = await Promise.all(Array.from({ length: 25 }, () => request(port)));
    assert.ok(many.every((r) => r.status === 200 && r.body.includes('node_load1 ')));
    assert.equal(server.stderr(), '', 'nothing logged without an error');
  } finally {
    server.child.kill('SIGTERM');
  }
  assert.deepEqual(await server.exited, { code: 0, signal: null });

  const interrupted = startServe();
  await interrupted.listening;
  interrupted.child.kill('SIGINT');
  assert.deepEqual(await interrupted.exited, { code: 0, signal: null });
});

test('serve: a source that fails after the start fails its collectors, and the scrape still answers', async () => {
  // Inside a private mount namespace whose /proc is empty after the start.
  const script = `
    const { start } = require('./lib/serve');
    start({ host: '127.0.0.1', port: 0 }).then((server) => {
      require('child_process').execFileSync('mount', ['-t', 'tmpfs', 'none', '/proc']);
      const port = server.address().port;
      require('http').get({ host: '127.0.0.1', port, path: '/metrics', agent: false }, (res) => {
        let body = '';
        res.on('data', (d) => { body += d; });
        res.on('end', () => { console.log(JSON.stringify({ status: res.statusCode, body })); server.close(); });
      });
    });`;
  const r = spawnSync('unshare', ['-m', '--propagation', 'private', process.execPath, '-e', script], { cwd: root, encoding: 'utf8' });
  const out = JSON.parse(r.stdout);
  assert.equal(out.status, 200, r.stderr);
  assert.match(out.body, /^node_scrape_collector_success\{collector="stat"\} 0$/m);
  assert.match(out.body, /^node_scrape_collector_success\{collector="uname"\} 1$/m);
});

test('serve: bad arguments and a taken port are refused with a clear message', async () => {
  const cases = [
    [['--listen', 'nowhere'], /--listen takes HOST:PORT, not 'nowhere'/],
    [['--listen', '127.0.0.1:99999'], /--listen takes HOST:PORT/],
    [['--listen'], /--listen needs HOST:PORT/],
    [['--port', '1'], /unexpected argument '--port'/],
  ];
  for (const [args, message] of cases) {
    const r = spawnSync(process.execPath, [path.join(root, 'bin', 'system-info.js'), 'serve', ...args], { encoding: 'utf8' });
    assert.equal(r.status, 2, args.join(' '));
    assert.match(r.stderr, message);
  }
  const help = spawnSync(process.execPath, [path.join(root, 'bin', 'system-info.js'), 'serve', '--help'], { encoding: 'utf8' });
  assert.equal(help.status, 0);
  assert.match(help.stdout, /--listen HOST:PORT/);

  const first = startServe();
  const port = await first.listening;
  try {
    const second = startServe(['--listen', `127.0.0.1:${port}`]);
    await assert.rejects(second.listening);
    const { code } = await second.exited;
    assert.equal(code, 1);
    const lines = second.stderr().trim().split('\n');
    assert.equal(lines.length, 1);
    assert.match(lines[0], new RegExp(`^system-info serve: cannot listen on 127\\.0\\.0\\.1:${port}: .*EADDRINUSE`));
  } finally {
    first.child.kill('SIGTERM');
    await first.exited;
  }
});

test('worker threads read the metrics too, and the entry loads no OpenTelemetry package', async () => {
  const { Worker } = require('worker_threads');
  const script = "const { parentPort } = require('worker_threads');" +
    "const m = require('system_info_node/metrics');" +
    "parentPort.postMessage(m.collect().find((f) => f.name === 'node_memory_MemTotal_bytes').samples[0].value);";
  const values = await Promise.all([1, 2, 3].map(() => new Promise((resolve, reject) => {
    const w = new Worker(script, { eval: true });
    w.once('message', resolve);
    w.once('error', reject);
  })));
  assert.deepEqual(values, [1, 2, 3].map(() => memTotalKiB() * 1024));
  const r = spawnSync(process.execPath, ['-e', "require('system_info_node/metrics').prometheus();" +
    "console.log(Object.keys(require.cache).filter((k) => k.includes('@opentelemetry')).length)"], { cwd: root, encoding: 'utf8' });
  assert.equal(r.stdout.trim(), '0', r.stderr);
});

test('serve: a malformed request gets 400 and one log line, and the server keeps answering', async () => {
  const net = require('net');
  const server = startServe();
  try {
    const port = await server.listening;
    const reply = await new Promise((resolve, reject) => {
      const socket = net.connect(port, '127.0.0.1', () => socket.write('NOT HTTP AT ALL\r\n\r\n'));
      let text = '';
      socket.on('data', (d) => { text += d; });
      socket.on('end', () => resolve(text));
      socket.on('error', reject);
    });
    assert.match(reply, /^HTTP\/1\.1 400 Bad Request\r\n/);
    assert.equal((await request(port)).status, 200);
    // The log line travels on another pipe than the reply.
    while (!server.stderr().includes('\n')) await new Promise((resolve) => setTimeout(resolve, 10));
    const lines = server.stderr().trim().split('\n');
    assert.equal(lines.length, 1, server.stderr());
    assert.match(lines[0], /^system-info serve: client error: /);
  } finally {
    server.child.kill('SIGTERM');
    await server.exited;
  }
});
