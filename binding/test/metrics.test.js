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
      openFds: 11, maxFds: 1024, maxAddressSpace: 18446744073709551615, threads: 7, userSeconds: 1.25,
      systemSeconds: 0.25, voluntarySwitches: 300, involuntarySwitches: 20, minorFaults: 5000, majorFaults: 3,
      uptimeSeconds: 50.25, availableCpus: 2, diskReadBytes: 8192, diskWriteBytes: 4096 },
    physicalCores: 1,
    cpuFrequencies: [{ key: '0', value: 2.5e9 }, { key: '1', value: 8e8 }],
    processStates: [{ key: 'S', value: 90 }, { key: 'R', value: 2 }, { key: 'I', value: 5 }, { key: 'D', value: 1 },
      { key: 'Z', value: 1 }, { key: 'X', value: 1 }],
    tcpStates: [{ key: '10', value: 4 }, { key: '1', value: 6 }, { key: '3', value: 1 }, { key: '12', value: 2 },
      { key: '13', value: 1 }],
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
    bootTimeSeconds: null, procsBlocked: null, thermalZones: [], volumes: [], osRelease: [],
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
  // Repeated series would make a scrape fail: a key no name can carry is
  // dropped (chips whose names coincide: the hwmon collector's test).
  const odd = lib.familiesFrom(snapshot({
    memory: [{ key: 'Odd Key', value: 1, kib: true }, { key: 'MemTotal', value: 1, kib: true }],
  }));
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

test('a read whose texts hold NUL comes as objects and gives the same families, one read or in parts', async () => {
  // A text file's text is handed over in a figure: a NUL in it (a comment
  // here) leaves the collectors' list unpacked.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'metrics-nul-'));
  try {
    fs.writeFileSync(path.join(dir, 'a.prom'), 'a_metric{x="1"} 2\n# \0 comment\n');
    fs.writeFileSync(path.join(dir, 'b.prom'), 'b_metric 3\n');
    const options = { collectors: { disableDefaults: true, enable: ['textfile', 'uname'] }, textfile: { directory: dir } };
    const steady = (text) => text.split('\n').filter((l) => !/^(node_scrape_collector_duration|process_)/.test(l));
    const one = steady(lib.prometheus(options));
    for (const line of ['a_metric{x="1"} 2', 'b_metric 3', 'node_textfile_scrape_error 0']) assert.ok(one.includes(line), line);
    assert.ok(one.some((l) => l.startsWith('node_uname_info{')));
    assert.deepEqual(steady(await lib.prometheusAsync(options)), one);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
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
  for (const file of ['/proc/stat', '/proc/meminfo', '/proc/loadavg', '/proc/diskstats', '/proc/1/mounts',
    '/proc/net/netstat', '/proc/net/snmp', '/proc/net/snmp6',
    '/proc/net/sockstat', '/proc/net/sockstat6', '/proc/net/softnet_stat', '/proc/net/arp',
    '/proc/net/udp', '/proc/net/udp6', '/proc/vmstat', '/proc/pressure/cpu', '/proc/pressure/io',
    '/proc/pressure/memory', '/proc/sys/fs/file-nr', '/proc/self/stat', '/proc/self/statm']) {
    assert.equal(scrape.filter((l) => l.includes(`openat(AT_FDCWD, "${file}"`)).length, 1, `${file}: once per scrape`);
  }
  assert.deepEqual(scrape.filter((l) => /nanosleep\(/.test(l)), [], 'no sleep in a scrape');
  // The tables of the collectors the exporter leaves off by default (the
  // OpenTelemetry instruments ask for them) are not walked.
  assert.deepEqual(scrape.filter((l) => /"\/proc\/(\d+\/(task\/\d+\/)?stat|net\/tcp6?|cpuinfo)"/.test(l)), []);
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

test('the native read walks the process and TCP tables only with their collectors, and refuses what it does not know', async () => {
  const taken = (s) => ({ processes: s.processStates.length > 0,
    tcp: s.collectors.some((c) => c.name === 'tcpstat' && c.success), info: s.collectors.some((c) => c.name === 'cpu'
      && c.figures.some((f) => f.key === 'info')) });
  assert.deepEqual(taken(lib.readSnapshot()), { processes: false, tcp: false, info: false });
  assert.deepEqual(taken(lib.readSnapshot({ collectors: { enable: ['processes'] } })), { processes: true, tcp: false, info: false });
  const all = await lib.readSnapshotAsync({ collectors: { enable: ['processes', 'tcpstat'] }, cpu: { info: true } });
  assert.deepEqual(taken(all), { processes: true, tcp: true, info: true });
  // The processor clocks: cpufreq's where there is a driver, else cpuinfo's "cpu MHz" (x86 writes one).
  const hasClock = fs.existsSync('/sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq') ||
    /^cpu MHz/m.test(fs.readFileSync('/proc/cpuinfo', 'latin1'));
  assert.equal(all.cpuFrequencies.length > 0, hasClock);
  assert.throws(() => lib.readSnapshot({ collectors: { enable: ['process'] } }), { code: 'ERR_SYSTEM_INFO_UNKNOWN_COLLECTOR' });
  for (const info of [1, 'yes', {}]) {
    assert.throws(() => lib.readSnapshot({ cpu: { info } }), { name: 'TypeError', message: /cpu\.info must be a boolean/ }, String(info));
  }
  await assert.rejects(async () => lib.readSnapshotAsync({ cpu: { info: 0 } }), TypeError);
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

// The instruments of each naming: kind, unit and attribute keys. Those
// marked with a source are there exactly when this machine has that source.
function expectedInstruments(legacy) {
  const cpu = legacy ? ['system.cpu.logical_number', 'system.cpu.state'] : ['cpu.logical_number', 'cpu.mode'];
  const net = [legacy ? 'system.device' : 'network.interface.name', 'network.io.direction'];
  const device = legacy ? 'system.device' : 'system.device.name';
  const volume = [device, 'system.filesystem.mountpoint', 'system.filesystem.type', 'system.filesystem.mode'];
  const processMode = [legacy ? 'process.cpu.state' : 'cpu.mode'];
  const disks = () => fs.readFileSync('/proc/diskstats', 'utf8').split('\n')
    .some((l) => l.trim() !== '' && !lib.IGNORED_BLOCK_DEVICE.test(l.trim().split(/\s+/)[2]));
  const swap = () => /^SwapTotal:\s+[1-9]/m.test(fs.readFileSync('/proc/meminfo', 'utf8'));
  const tcp = () => ['tcp', 'tcp6'].some((f) => fs.existsSync(`/proc/self/net/${f}`) &&
    fs.readFileSync(`/proc/self/net/${f}`, 'utf8').trim().split('\n').length > 1);
  const frequency = () => fs.existsSync('/sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq') ||
    /^cpu MHz/m.test(fs.readFileSync('/proc/cpuinfo', 'utf8'));
  const topology = () => fs.existsSync('/sys/devices/system/cpu/cpu0/topology/core_id');
  const taskIo = () => fs.existsSync('/proc/self/io');
  return {
    'system.cpu.time': ['counter', 's', cpu],
    'system.cpu.utilization': ['gauge', '1', cpu],
    'system.cpu.logical.count': ['updown', '{cpu}', []],
    'system.cpu.physical.count': ['updown', '{cpu}', [], topology],
    'system.cpu.frequency': ['gauge', 'Hz', [cpu[0]], frequency],
    'system.cpu.load_average.1m': ['gauge', '{thread}', []],
    'system.cpu.load_average.5m': ['gauge', '{thread}', []],
    'system.cpu.load_average.15m': ['gauge', '{thread}', []],
    'system.memory.usage': ['updown', 'By', ['system.memory.state']],
    'system.memory.limit': ['updown', 'By', []],
    'system.memory.utilization': ['gauge', '1', ['system.memory.state']],
    'system.memory.linux.available': ['updown', 'By', []],
    'system.memory.linux.shared': ['updown', 'By', []],
    'system.paging.usage': ['updown', 'By', ['system.paging.state']],
    'system.paging.utilization': ['gauge', '1', ['system.paging.state'], swap],
    'system.paging.operations': ['counter', '{operation}', ['system.paging.direction', 'system.paging.fault.type']],
    'system.paging.faults': ['counter', '{fault}', ['system.paging.fault.type']],
    'system.filesystem.usage': ['updown', 'By', [...volume, 'system.filesystem.state']],
    'system.filesystem.utilization': ['gauge', '1', volume],
    'system.filesystem.limit': ['updown', 'By', volume],
    'system.disk.io': ['counter', 'By', [device, 'disk.io.direction'], disks],
    'system.disk.operations': ['counter', '{operation}', [device, 'disk.io.direction'], disks],
    'system.disk.io_time': ['counter', 's', [device], disks],
    'system.disk.operation_time': ['counter', 's', [device, 'disk.io.direction'], disks],
    'system.disk.merged': ['counter', '{operation}', [device, 'disk.io.direction'], disks],
    'system.network.io': ['counter', 'By', net],
    [legacy ? 'system.network.packets' : 'system.network.packet.count']: ['counter', '{packet}', net],
    'system.network.errors': ['counter', '{error}', net],
    [legacy ? 'system.network.dropped' : 'system.network.packet.dropped']: ['counter', '{packet}', net],
    'system.network.connection.count': ['updown', '{connection}', ['network.connection.state', 'network.transport'], tcp],
    'system.uptime': ['gauge', 's', []],
    'system.process.count': ['updown', '{process}', ['process.state']],
    'system.process.created': ['counter', '{process}', []],
    'process.cpu.time': ['counter', 's', processMode],
    'process.cpu.utilization': ['gauge', '1', processMode],
    'process.memory.usage': ['updown', 'By', []],
    'process.memory.virtual': ['updown', 'By', []],
    'process.thread.count': ['updown', '{thread}', []],
    [legacy ? 'process.open_file_descriptor.count' : 'process.unix.file_descriptor.count']:
      ['updown', '{file_descriptor}', []],
    'process.uptime': ['gauge', 's', []],
    'process.context_switches': ['counter', '{context_switch}', ['process.context_switch.type']],
    'process.paging.faults': ['counter', '{fault}', ['system.paging.fault.type']],
    'process.disk.io': ['counter', 'By', ['disk.io.direction'], taskIo],
  };
}

// The instruments this machine must show, by name.
function expectedHere(legacy) {
  return Object.fromEntries(Object.entries(expectedInstruments(legacy)).filter(([, [, , , source]]) => !source || source()));
}

// The SDK's kind of an instrument as the table names it.
function kindOf(descriptor) {
  return { COUNTER: 'counter', UP_DOWN_COUNTER: 'updown', GAUGE: 'gauge', OBSERVABLE_COUNTER: 'counter',
    OBSERVABLE_UP_DOWN_COUNTER: 'updown', OBSERVABLE_GAUGE: 'gauge' }[descriptor.type] ?? descriptor.type;
}

for (const conventions of ['current', 'legacy']) {
  test(`OpenTelemetry (${conventions} names): instruments, kinds, units, attributes and ranges on this machine`, async () => {
    const legacy = conventions === 'legacy';
    const { meter, reader, provider } = meterWithReader();
    metrics.registerInstruments(meter, legacy ? { conventions } : undefined);
    await collectOnce(reader);
    const got = await collectOnce(reader);
    const expected = expectedHere(legacy);
    assert.deepEqual([...got.keys()].sort(), Object.keys(expected).sort());
    for (const [name, [kind, unit, attributes]] of Object.entries(expected)) {
      const m = got.get(name);
      assert.equal(kindOf(m.descriptor), kind, name);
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
    assert.deepEqual(states('system.memory.usage', 'system.memory.state'),
      legacy ? ['buffers', 'cached', 'free', 'used'] : ['available', 'used']);
    assert.deepEqual(states('system.filesystem.usage', 'system.filesystem.state'), ['free', 'reserved', 'used']);
    assert.deepEqual(states('system.network.io', 'network.io.direction'), ['receive', 'transmit']);
    assert.deepEqual(states('process.cpu.time', legacy ? 'process.cpu.state' : 'cpu.mode'), ['system', 'user']);
    assert.deepEqual(states('system.process.count', 'process.state'), ['defunct', 'running', 'sleeping', 'stopped']);
    assert.deepEqual(states('system.paging.faults', 'system.paging.fault.type'), ['major', 'minor']);
    assert.deepEqual(states('process.context_switches', 'process.context_switch.type'), ['involuntary', 'voluntary']);
    const memory = Object.fromEntries(got.get('system.memory.usage').dataPoints
      .map((p) => [p.attributes['system.memory.state'], p.value]));
    const meminfo = (key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB$`, 'm').exec(fs.readFileSync('/proc/meminfo', 'utf8'))[1]) * 1024;
    if (legacy) {
      assert.equal(memory.used + memory.free + memory.buffers + memory.cached, memTotalKiB() * 1024,
        'the older states add up to MemTotal');
    } else {
      assert.equal(memory.used + memory.available, memTotalKiB() * 1024, 'used and available add up to MemTotal');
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
  assert.equal(value(after, 'process.unix.file_descriptor.count') - value(before, 'process.unix.file_descriptor.count'), 10);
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

// Every instrument has points: the machine's sources at their fullest.
function fullSnapshot(over = {}) {
  return snapshot({
    memory: [{ key: 'MemTotal', value: 1000, kib: true }, { key: 'MemFree', value: 400, kib: true },
      { key: 'MemAvailable', value: 700, kib: true }, { key: 'Buffers', value: 50, kib: true },
      { key: 'Cached', value: 150, kib: true }, { key: 'Shmem', value: 30, kib: true },
      { key: 'SwapTotal', value: 200, kib: true }, { key: 'SwapFree', value: 50, kib: true }],
    vmstat: [{ key: 'pgpgin', value: 4000 }, { key: 'pgpgout', value: 800 }, { key: 'pswpin', value: 5 },
      { key: 'pswpout', value: 7 }, { key: 'pgfault', value: 10 }, { key: 'pgmajfault', value: 2 }],
    ...over,
  });
}

// name -> [{ attributes, value }] of one collection.
function points(got) {
  return Object.fromEntries([...got].map(([name, m]) => [name, m.dataPoints.map((p) => ({ attributes: p.attributes, value: p.value }))]));
}

function valueOf(got, name, attributes = {}) {
  const matching = got.get(name)?.dataPoints.filter((p) => Object.entries(attributes).every(([k, v]) => p.attributes[k] === v));
  assert.ok(matching?.length === 1, `${name} ${JSON.stringify(attributes)}: one point, not ${matching?.length}`);
  return matching[0].value;
}

// The conventions package's own tables: each constant's value and, from the
// JSDoc before it in the declarations, whether it is deprecated.
function conventionTables() {
  const entry = require.resolve('@opentelemetry/semantic-conventions/incubating');
  const index = fs.readFileSync(entry.replace(/\.cjs$/, '.d.cts'), 'utf8');
  const constants = new Map();
  for (const [, file] of index.matchAll(/from "(\.\/[^"]+)\.cjs"/g)) {
    const text = fs.readFileSync(path.join(path.dirname(entry), `${file}.d.cts`), 'utf8');
    for (const [, doc, name, value] of text.matchAll(/\/\*\*((?:(?!\*\/)[\s\S])*)\*\/\s*declare const (\w+): "([^"]*)";/g)) {
      constants.set(name, { value, deprecated: /@deprecated/.test(doc) });
    }
  }
  const metrics = new Map();
  const attributes = new Map();
  const values = new Map(); // attribute key -> Map(value -> deprecated)
  for (const [name, c] of constants) {
    if (name.startsWith('METRIC_')) metrics.set(c.value, (metrics.get(c.value) ?? false) || c.deprecated);
    if (name.startsWith('ATTR_')) attributes.set(c.value, c.deprecated);
    const at = name.indexOf('_VALUE_');
    const attribute = at > 0 ? constants.get(`ATTR_${name.slice(0, at)}`) : undefined;
    if (attribute) {
      if (!values.has(attribute.value)) values.set(attribute.value, new Map());
      values.get(attribute.value).set(c.value, c.deprecated);
    }
  }
  assert.ok(metrics.size > 100 && attributes.size > 500, 'the tables were read');
  return { metrics, attributes, values };
}

// What of a collection the conventions mark deprecated, or do not know.
function againstConventions(got, tables) {
  const deprecated = new Set();
  const unknown = new Set();
  for (const [name, m] of got) {
    if (!tables.metrics.has(name)) unknown.add(name);
    else if (tables.metrics.get(name)) deprecated.add(name);
    for (const p of m.dataPoints) {
      for (const [key, value] of Object.entries(p.attributes)) {
        if (!tables.attributes.has(key)) unknown.add(key);
        else if (tables.attributes.get(key)) deprecated.add(key);
        const known = tables.values.get(key);
        // File-system types are an open list: any mounted type is one.
        if (known === undefined || key === 'system.filesystem.type') continue;
        if (!known.has(String(value))) unknown.add(`${key}=${value}`);
        else if (known.get(String(value))) deprecated.add(`${key}=${value}`);
      }
    }
  }
  return { deprecated: [...deprecated].sort(), unknown: [...unknown].sort() };
}

test('OpenTelemetry: nothing the conventions package marks deprecated in the default names; the older names keep theirs', async () => {
  const tables = conventionTables();
  const collections = [];
  for (const conventions of ['current', 'legacy']) {
    const full = meterWithReader();
    otel.registerInstruments(full.meter, { conventions, readSnapshot: () => fullSnapshot() });
    const here = meterWithReader();
    metrics.registerInstruments(here.meter, { conventions });
    const got = new Map([...await collectOnce(here.reader), ...await collectOnce(full.reader)]);
    collections.push(againstConventions(got, tables));
    assert.equal(got.size, Object.keys(expectedInstruments(conventions === 'legacy')).length);
    await full.provider.shutdown();
    await here.provider.shutdown();
  }
  const [current, legacy] = collections;
  assert.deepEqual(current.deprecated, []);
  // The load averages have no name in the conventions yet.
  const loads = ['system.cpu.load_average.15m', 'system.cpu.load_average.1m', 'system.cpu.load_average.5m'];
  assert.deepEqual(current.unknown, loads);
  assert.deepEqual(legacy.deprecated, ['process.cpu.state', 'process.open_file_descriptor.count', 'system.cpu.logical_number',
    'system.cpu.state', 'system.device', 'system.memory.state=buffers', 'system.memory.state=cached',
    'system.memory.state=free', 'system.network.dropped', 'system.network.packets']);
  assert.deepEqual(legacy.unknown, loads);
});

test('OpenTelemetry: each instrument from its figure of the snapshot', async () => {
  const { meter, reader, provider } = meterWithReader();
  let s = fullSnapshot();
  otel.registerInstruments(meter, { readSnapshot: () => s });
  const got = await collectOnce(reader);
  const MiB = 1024;
  const cases = [
    ['system.cpu.physical.count', {}, 1],
    ['system.cpu.frequency', { 'cpu.logical_number': 0 }, 2.5e9],
    ['system.cpu.frequency', { 'cpu.logical_number': 1 }, 8e8],
    ['system.memory.usage', { 'system.memory.state': 'used' }, 300 * MiB],
    ['system.memory.usage', { 'system.memory.state': 'available' }, 700 * MiB],
    ['system.memory.utilization', { 'system.memory.state': 'available' }, 0.7],
    ['system.memory.linux.available', {}, 700 * MiB],
    ['system.memory.linux.shared', {}, 30 * MiB],
    // pgpgin and pgpgout count KiB: 4 KiB pages.
    ['system.paging.operations', { 'system.paging.direction': 'in', 'system.paging.fault.type': 'minor' }, 1000],
    ['system.paging.operations', { 'system.paging.direction': 'out', 'system.paging.fault.type': 'minor' }, 200],
    ['system.paging.operations', { 'system.paging.direction': 'in', 'system.paging.fault.type': 'major' }, 5],
    ['system.paging.operations', { 'system.paging.direction': 'out', 'system.paging.fault.type': 'major' }, 7],
    ['system.paging.faults', { 'system.paging.fault.type': 'major' }, 2],
    ['system.paging.faults', { 'system.paging.fault.type': 'minor' }, 8],
    ['system.filesystem.limit', { 'system.device.name': '/dev/sda1', 'system.filesystem.mode': 'ro' }, 1000],
    // nvme0n1's columns: 1 2 3 4000 5 6 7 8000 9 10000 (ms).
    ['system.disk.merged', { 'system.device.name': 'nvme0n1', 'disk.io.direction': 'read' }, 2],
    ['system.disk.merged', { 'system.device.name': 'nvme0n1', 'disk.io.direction': 'write' }, 6],
    ['system.disk.operation_time', { 'system.device.name': 'nvme0n1', 'disk.io.direction': 'read' }, 4],
    ['system.disk.operation_time', { 'system.device.name': 'nvme0n1', 'disk.io.direction': 'write' }, 8],
    ['system.disk.io_time', { 'system.device.name': 'nvme0n1' }, 10],
    ['system.disk.io_time', { 'system.device.name': 'sr0' }, 0.01],
    ['system.network.connection.count', { 'network.connection.state': 'listen' }, 4],
    ['system.network.connection.count', { 'network.connection.state': 'established', 'network.transport': 'tcp' }, 6],
    // SYN_RECV and the request sockets of NEW_SYN_RECV together.
    ['system.network.connection.count', { 'network.connection.state': 'syn_received' }, 3],
    ['system.process.count', { 'process.state': 'running' }, 2],
    // S, I (idle kernel threads) and D (disk sleep).
    ['system.process.count', { 'process.state': 'sleeping' }, 96],
    ['system.process.count', { 'process.state': 'stopped' }, 0],
    ['system.process.count', { 'process.state': 'defunct' }, 1],
    ['system.process.created', {}, 789],
    ['process.cpu.time', { 'cpu.mode': 'user' }, 1.25],
    // Since the start at the first collection, over 2 processors.
    ['process.cpu.utilization', { 'cpu.mode': 'user' }, 1.25 / 50.25 / 2],
    ['process.cpu.utilization', { 'cpu.mode': 'system' }, 0.25 / 50.25 / 2],
    ['process.unix.file_descriptor.count', {}, 10],
    ['process.thread.count', {}, 7],
    ['process.uptime', {}, 50.25],
    ['process.context_switches', { 'process.context_switch.type': 'voluntary' }, 300],
    ['process.context_switches', { 'process.context_switch.type': 'involuntary' }, 20],
    ['process.paging.faults', { 'system.paging.fault.type': 'major' }, 3],
    ['process.paging.faults', { 'system.paging.fault.type': 'minor' }, 5000],
    ['process.disk.io', { 'disk.io.direction': 'read' }, 8192],
    ['process.disk.io', { 'disk.io.direction': 'write' }, 4096],
  ];
  for (const [name, attributes, value] of cases) {
    assert.ok(Math.abs(valueOf(got, name, attributes) - value) <= 1e-12 * Math.abs(value), `${name} ${JSON.stringify(attributes)}`);
  }
  // A socket state the conventions have no name for (BOUND_INACTIVE) and a
  // dead task are no points.
  assert.equal(got.get('system.network.connection.count').dataPoints.length, 3);
  assert.equal(got.get('system.process.count').dataPoints.length, 4);
  assert.equal(got.get('system.disk.io_time').dataPoints.length, 2, 'partitions and loop devices left out');

  // Between collections: what the process used over the time that passed;
  // none passed, the last shares stand.
  s = fullSnapshot({ process: { ...s.process, userSeconds: 1.75, systemSeconds: 0.35, uptimeSeconds: 51.25 } });
  const second = await collectOnce(reader);
  assert.ok(Math.abs(valueOf(second, 'process.cpu.utilization', { 'cpu.mode': 'user' }) - 0.25) < 1e-12);
  assert.ok(Math.abs(valueOf(second, 'process.cpu.utilization', { 'cpu.mode': 'system' }) - 0.05) < 1e-12);
  assert.deepEqual(points(await collectOnce(reader))['process.cpu.utilization'], points(second)['process.cpu.utilization']);

  // A kernel without MemAvailable: free + buffers + cached is the estimate,
  // and no system.memory.linux.available is made up.
  await provider.shutdown();
  const lacking = meterWithReader();
  otel.registerInstruments(lacking.meter, { readSnapshot: () => fullSnapshot({ memory: snapshot().memory,
    processStates: [], tcpStates: [], cpuFrequencies: [], physicalCores: null,
    process: { ...s.process, diskReadBytes: null, diskWriteBytes: null } }) });
  const old = await collectOnce(lacking.reader);
  assert.equal(valueOf(old, 'system.memory.usage', { 'system.memory.state': 'available' }), 600 * MiB);
  assert.equal(valueOf(old, 'system.memory.usage', { 'system.memory.state': 'used' }), 400 * MiB);
  for (const name of ['system.memory.linux.available', 'system.memory.linux.shared', 'system.process.count',
    'system.network.connection.count', 'system.cpu.frequency', 'system.cpu.physical.count', 'process.disk.io']) {
    assert.equal(old.get(name)?.dataPoints.length ?? 0, 0, name);
  }
  await lacking.provider.shutdown();
});

// The kernel's figures a test compares with, read straight from /proc.
const kernel = {
  vmstat: () => Object.fromEntries(fs.readFileSync('/proc/vmstat', 'utf8').trim().split('\n')
    .map((l) => l.split(' ')).map(([k, v]) => [k, Number(v)])),
  meminfo: () => Object.fromEntries(fs.readFileSync('/proc/meminfo', 'utf8').trim().split('\n')
    .map((l) => /^(\S+):\s+(\d+)/.exec(l)).filter(Boolean).map(([, k, v]) => [k, Number(v) * 1024])),
  diskstats: () => new Map(fs.readFileSync('/proc/diskstats', 'utf8').trim().split('\n')
    .map((l) => l.trim().split(/\s+/)).map((w) => [w[2], w.slice(3).map(Number)])),
  forks: () => Number(/^processes (\d+)$/m.exec(fs.readFileSync('/proc/stat', 'utf8'))[1]),
  cpuinfoMHz: () => new Map(fs.readFileSync('/proc/cpuinfo', 'utf8').split('\n\n').map((block) =>
    [/^processor\s*:\s*(\d+)/m.exec(block)?.[1], /^cpu MHz\s*:\s*([\d.]+)/m.exec(block)?.[1]])
    .filter(([cpu, mhz]) => cpu !== undefined && mhz !== undefined).map(([cpu, mhz]) => [Number(cpu), Number(mhz)])),
  selfIo: () => Object.fromEntries(fs.readFileSync('/proc/self/io', 'utf8').trim().split('\n')
    .map((l) => l.split(': ')).map(([k, v]) => [k, Number(v)])),
};

// A counter read between two reads of the kernel's: within them.
function within(value, before, after, what) {
  assert.ok(value >= before && value <= after, `${what}: ${value} not within ${before}..${after}`);
}

test('OpenTelemetry: the system instruments against the kernel\'s figures at the same moment', async () => {
  const { meter, reader, provider } = meterWithReader();
  metrics.registerInstruments(meter);
  const before = { vm: kernel.vmstat(), mem: kernel.meminfo(), disks: kernel.diskstats(), forks: kernel.forks(),
    mhz: kernel.cpuinfoMHz() };
  const got = await collectOnce(reader);
  const after = { vm: kernel.vmstat(), mem: kernel.meminfo(), disks: kernel.diskstats(), forks: kernel.forks(),
    mhz: kernel.cpuinfoMHz() };

  const cores = new Set();
  for (const cpu of fs.readdirSync('/sys/devices/system/cpu').filter((d) => /^cpu\d+$/.test(d))) {
    const topology = `/sys/devices/system/cpu/${cpu}/topology`;
    if (!fs.existsSync(`${topology}/core_id`)) continue;
    cores.add(`${fs.readFileSync(`${topology}/physical_package_id`, 'utf8').trim()} ${fs.readFileSync(`${topology}/core_id`, 'utf8').trim()}`);
  }
  if (cores.size > 0) assert.equal(valueOf(got, 'system.cpu.physical.count'), cores.size);

  // A clock the driver keeps moving lies within the processor's limits (or
  // up to a read of it just after, for a boost above them); the one
  // /proc/cpuinfo shows without a driver within its two reads.
  for (const p of got.get('system.cpu.frequency')?.dataPoints ?? []) {
    const cpu = p.attributes['cpu.logical_number'];
    const cpufreq = `/sys/devices/system/cpu/cpu${cpu}/cpufreq`;
    if (fs.existsSync(`${cpufreq}/scaling_cur_freq`)) {
      const khz = (f) => Number(fs.readFileSync(`${cpufreq}/${f}`, 'utf8')) * 1000;
      const seen = [khz('cpuinfo_min_freq'), khz('cpuinfo_max_freq'), khz('scaling_cur_freq')];
      within(p.value, Math.min(...seen), Math.max(...seen), `cpu${cpu} Hz`);
    } else {
      const mhz = [before.mhz.get(cpu), after.mhz.get(cpu)];
      within(p.value, Math.min(...mhz) * 1e6 - 1, Math.max(...mhz) * 1e6 + 1, `cpu${cpu} Hz`);
    }
  }
  assert.equal(got.get('system.cpu.frequency')?.dataPoints.length ?? 0, expectedHere(false)['system.cpu.frequency'] ? os.cpus().length : 0);

  // Memory moves between two reads: by less than a twentieth of it here.
  const slack = 0.05 * before.mem.MemTotal;
  for (const [name, key] of [['system.memory.linux.available', 'MemAvailable'], ['system.memory.linux.shared', 'Shmem']]) {
    within(valueOf(got, name), Math.min(before.mem[key], after.mem[key]) - slack,
      Math.max(before.mem[key], after.mem[key]) + slack, name);
  }

  const page = Number(spawnSync('getconf', ['PAGESIZE'], { encoding: 'utf8' }).stdout);
  for (const [key, direction, type, pages] of [['pswpin', 'in', 'major', 1], ['pswpout', 'out', 'major', 1],
    ['pgpgin', 'in', 'minor', page / 1024], ['pgpgout', 'out', 'minor', page / 1024]]) {
    within(valueOf(got, 'system.paging.operations', { 'system.paging.direction': direction, 'system.paging.fault.type': type }),
      Math.floor(before.vm[key] / pages), Math.floor(after.vm[key] / pages), key);
  }
  within(valueOf(got, 'system.paging.faults', { 'system.paging.fault.type': 'major' }), before.vm.pgmajfault,
    after.vm.pgmajfault, 'pgmajfault');
  within(valueOf(got, 'system.paging.faults', { 'system.paging.fault.type': 'minor' }),
    before.vm.pgfault - after.vm.pgmajfault, after.vm.pgfault - before.vm.pgmajfault, 'minor faults');

  for (const p of got.get('system.filesystem.limit').dataPoints) {
    const mount = p.attributes['system.filesystem.mountpoint'];
    // statfs(2): the fundamental block size times the blocks.
    const [frsize, blocks] = spawnSync('stat', ['-f', '-c', '%S %b', mount], { encoding: 'utf8' }).stdout.trim().split(' ').map(Number);
    assert.equal(p.value, frsize * blocks, mount);
  }

  let disks = 0;
  for (const [name, fields] of before.disks) {
    if (lib.IGNORED_BLOCK_DEVICE.test(name)) continue;
    const later = after.disks.get(name);
    const device = { 'system.device.name': name };
    disks += 1;
    within(valueOf(got, 'system.disk.io_time', device) * 1e3, fields[9] - 1e-6, later[9] + 1e-6, `${name} io_time`);
    for (const [direction, merged, ms] of [['read', 1, 3], ['write', 5, 7]]) {
      const attributes = { ...device, 'disk.io.direction': direction };
      within(valueOf(got, 'system.disk.merged', attributes), fields[merged], later[merged], `${name} merged ${direction}`);
      within(valueOf(got, 'system.disk.operation_time', attributes) * 1e3, fields[ms] - 1e-6, later[ms] + 1e-6,
        `${name} operation_time ${direction}`);
    }
  }
  assert.equal(got.get('system.disk.io_time')?.dataPoints.length ?? 0, disks);
  within(valueOf(got, 'system.process.created'), before.forks, after.forks, 'forks');
  await provider.shutdown();
});

test('OpenTelemetry: the calling process\'s instruments against getrusage, /proc/self and the clocks', async () => {
  const { meter, reader, provider } = meterWithReader();
  metrics.registerInstruments(meter);
  const ticks = Number(spawnSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).stdout);
  const startTicks = Number(fs.readFileSync('/proc/self/stat', 'latin1').replace(/^.*\) /s, '').split(' ')[19]);
  const uptime = () => Number(fs.readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  const allowed = (() => {
    const list = /^Cpus_allowed_list:\s*(\S+)$/m.exec(fs.readFileSync('/proc/self/status', 'utf8'))[1];
    return list.split(',').reduce((n, r) => { const [a, b = a] = r.split('-').map(Number); return n + b - a + 1; }, 0);
  })();
  const sample = () => ({ usage: process.resourceUsage(), io: kernel.selfIo(), uptime: uptime(), clock: process.hrtime.bigint() });

  const first = sample();
  const one = await collectOnce(reader);
  const second = sample();
  // Work to measure: processor time, and bytes that reach a disk.
  const scratch = fs.mkdtempSync(path.join(root, 'build', 'otel-io-'));
  try {
    const fd = fs.openSync(path.join(scratch, 'data'), 'w');
    fs.writeSync(fd, Buffer.alloc(1 << 20, 1));
    fs.fsyncSync(fd);
    fs.closeSync(fd);
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
  const spin = process.cpuUsage();
  while (process.cpuUsage(spin).user < 200e3) Math.sqrt(Math.random());
  const third = sample();
  const two = await collectOnce(reader);
  const fourth = sample();

  // The process's start is kept in ticks; /proc/uptime in hundredths.
  for (const [got, a, b] of [[one, first, second], [two, third, fourth]]) {
    within(valueOf(got, 'process.uptime'), a.uptime - startTicks / ticks, b.uptime + 0.01 - startTicks / ticks, 'uptime');
    const u = (s, k) => s.usage[k];
    for (const [type, key] of [['voluntary', 'voluntaryContextSwitches'], ['involuntary', 'involuntaryContextSwitches']]) {
      within(valueOf(got, 'process.context_switches', { 'process.context_switch.type': type }), u(a, key), u(b, key), type);
    }
    for (const [type, key] of [['major', 'majorPageFault'], ['minor', 'minorPageFault']]) {
      within(valueOf(got, 'process.paging.faults', { 'system.paging.fault.type': type }), u(a, key), u(b, key), `${type} faults`);
    }
    for (const [direction, key] of [['read', 'read_bytes'], ['write', 'write_bytes']]) {
      within(valueOf(got, 'process.disk.io', { 'disk.io.direction': direction }), a.io[key], b.io[key], `disk ${direction}`);
    }
  }
  // Between the collections: the processor time used over the time passed,
  // against the processors the process may run on.
  for (const [mode, key] of [['user', 'userCPUTime'], ['system', 'systemCPUTime']]) {
    const used = [(third.usage[key] - second.usage[key]) / 1e6, (fourth.usage[key] - first.usage[key]) / 1e6];
    const passed = [Number(third.clock - second.clock) / 1e9, Number(fourth.clock - first.clock) / 1e9];
    const share = valueOf(two, 'process.cpu.utilization', { 'cpu.mode': mode });
    within(share, used[0] / passed[1] / allowed, Math.min(1, used[1] / passed[0] / allowed), `${mode} utilization`);
  }
  assert.ok(valueOf(two, 'process.cpu.utilization', { 'cpu.mode': 'user' }) > 0);
  await provider.shutdown();
});

// A child node in new namespaces, reporting the instruments as JSON.
function collectInNamespaces(unshareArgs, setup, body) {
  const script = `
    const { MeterProvider, MetricReader } = require('@opentelemetry/sdk-metrics');
    class R extends MetricReader { async onForceFlush() {} async onShutdown() {} }
    (async () => {
      ${setup}
      const reader = new R();
      const provider = new MeterProvider({ readers: [reader] });
      require('system_info_node/metrics').registerInstruments(provider.getMeter('t'));
      const { resourceMetrics } = await reader.collect();
      const out = {};
      for (const s of resourceMetrics.scopeMetrics) for (const m of s.metrics) out[m.descriptor.name] = m.dataPoints.map((p) => [p.attributes, p.value]);
      ${body}
      console.log(JSON.stringify(out));
      process.exit(0);
    })().catch((e) => { console.error(e); process.exit(1); });`;
  const r = spawnSync('unshare', [...unshareArgs, process.execPath, '-e', script], { cwd: root, encoding: 'utf8', timeout: 120e3 });
  assert.equal(r.status, 0, r.stderr);
  return JSON.parse(r.stdout);
}

const canUnshare = spawnSync('unshare', ['-n', '-p', '-f', '--mount-proc', 'true']).status === 0;

test('OpenTelemetry: TCP connections by state, exactly, in a network namespace of known sockets', { skip: !canUnshare && 'needs root and unshare' }, () => {
  // Three listeners and two connections on loopback: each connection is two
  // established sockets; the TCP table of the namespace holds nothing else.
  const out = collectInNamespaces(['-n', 'sh', '-c', 'ip link set lo up && exec "$0" "$@"'], `
    const net = require('net');
    const listen = () => new Promise((ok) => { const s = net.createServer(() => {}); s.listen(0, '127.0.0.1', () => ok(s)); });
    const servers = [await listen(), await listen(), await listen()];
    const clients = [];
    for (const s of servers.slice(0, 2)) {
      await new Promise((ok) => { const c = net.connect(s.address().port, '127.0.0.1', ok); clients.push(c); });
    }
    // Until the kernel's table shows what was made: the accepts complete.
    const table = () => require('fs').readFileSync('/proc/self/net/tcp', 'utf8');
    while ((table().match(/^\\s*\\d+: \\S+ \\S+ 01 /gm) ?? []).length < 4) await new Promise((r) => setTimeout(r, 10));`, `
    // The tcpstat collector's family, from a read of its own.
    out.prometheus = require('system_info_node/metrics').collect({ collectors: { disableDefaults: true, enable: ['tcpstat'] } })
      .find((f) => f.name === 'node_tcp_connection_states').samples.map((x) => [x.labels.state, x.value]);`);
  const counts = Object.fromEntries(out['system.network.connection.count'].map(([a, v]) => [a['network.connection.state'], v]));
  assert.deepEqual(counts, { listen: 3, established: 4 });
  assert.deepEqual(Object.fromEntries(out.prometheus), { listen: 3, established: 4 });
  assert.ok(out['system.network.connection.count'].every(([a]) => a['network.transport'] === 'tcp'));
});

test('OpenTelemetry: processes by state, exactly, in a process namespace of known processes', { skip: !canUnshare && 'needs root and unshare' }, () => {
  // This node (running while it reads), a sleeping parent with a zombie child
  // it never reaps, and a stopped process.
  const out = collectInNamespaces(['-p', '-f', '--mount-proc'], `
    const { spawn } = require('child_process');
    const fs = require('fs');
    const state = (pid) => { try { return fs.readFileSync('/proc/' + pid + '/stat', 'latin1').replace(/^.*\\) /s, '')[0]; } catch { return ''; } };
    const parent = spawn('sh', ['-c', 'sleep 0 & exec sleep 600'], { stdio: 'ignore' });
    const stopped = spawn('sleep', ['600'], { stdio: 'ignore' });
    stopped.kill('SIGSTOP');
    const zombie = () => fs.readdirSync('/proc').filter((d) => /^\\d+$/.test(d)).some((d) => state(d) === 'Z');
    while (!zombie() || state(stopped.pid) !== 'T' || state(parent.pid) !== 'S') await new Promise((r) => setTimeout(r, 10));
    const procs = fs.readdirSync('/proc').filter((d) => /^\\d+$/.test(d)).length;`, `
    out.procs = procs;
    // The processes collector's families, from a read of its own.
    const families = require('system_info_node/metrics').collect({ collectors: { disableDefaults: true, enable: ['processes'] } });
    const samples = (name) => families.find((f) => f.name === name).samples;
    out.prometheus = { states: Object.fromEntries(samples('node_processes_state').map((x) => [x.labels.state, x.value])),
      pids: samples('node_processes_pids')[0].value };
    parent.kill('SIGKILL');
    stopped.kill('SIGKILL');`);
  const counts = Object.fromEntries(out['system.process.count'].map(([a, v]) => [a['process.state'], v]));
  assert.equal(out.procs, 4);
  assert.deepEqual(counts, { running: 1, sleeping: 1, stopped: 1, defunct: 1 });
  assert.deepEqual(out.prometheus, { states: { R: 1, S: 1, T: 1, Z: 1 }, pids: 4 });
});

test('OpenTelemetry: OTLP over HTTP to a collector on 127.0.0.1 carries every instrument with its unit, kind and attributes', async () => {
  const http = require('http');
  const { OTLPMetricExporter } = require('@opentelemetry/exporter-metrics-otlp-http');
  const { PeriodicExportingMetricReader } = require('@opentelemetry/sdk-metrics');
  const bodies = [];
  const collector = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      bodies.push({ path: req.url, type: req.headers['content-type'], body: Buffer.concat(chunks).toString('utf8') });
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end('{}');
    });
  });
  await new Promise((resolve) => collector.listen(0, '127.0.0.1', resolve));
  try {
    const exporter = new OTLPMetricExporter({ url: `http://127.0.0.1:${collector.address().port}/v1/metrics` });
    // A period far longer than the test: only the flush below exports.
    const reader = new PeriodicExportingMetricReader({ exporter, exportIntervalMillis: 3600e3 });
    const provider = new MeterProvider({ readers: [reader] });
    metrics.registerInstruments(provider.getMeter('system_info_node-otlp'));
    await provider.forceFlush();
    await provider.shutdown();
  } finally {
    collector.close();
  }
  assert.ok(bodies.length >= 1);
  assert.equal(bodies[0].path, '/v1/metrics');
  assert.match(bodies[0].type, /^application\/json/);
  const sent = new Map();
  for (const { body } of bodies) {
    for (const rm of JSON.parse(body).resourceMetrics) {
      for (const sm of rm.scopeMetrics) for (const m of sm.metrics) sent.set(m.name, m);
    }
  }
  const expected = expectedHere(false);
  assert.deepEqual([...sent.keys()].sort(), Object.keys(expected).sort());
  for (const [name, [kind, unit, attributes]] of Object.entries(expected)) {
    const m = sent.get(name);
    assert.equal(m.unit, unit, name);
    // OTLP: a counter is a monotonic sum, an up-down counter a sum that is not.
    const form = m.gauge ? 'gauge' : m.sum?.isMonotonic ? 'counter' : m.sum ? 'updown' : 'other';
    assert.equal(form, kind, name);
    const dataPoints = (m.gauge ?? m.sum).dataPoints;
    assert.ok(dataPoints.length > 0, name);
    for (const p of dataPoints) {
      assert.deepEqual((p.attributes ?? []).map((a) => a.key).sort(), [...attributes].sort(), name);
      const value = p.asDouble ?? Number(p.asInt);
      assert.ok(Number.isFinite(value) && value >= 0, `${name} ${value}`);
    }
  }
  const limit = sent.get('system.memory.limit').sum.dataPoints[0];
  assert.equal(limit.asDouble ?? Number(limit.asInt), memTotalKiB() * 1024);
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
    for (const p of ['/metric', '/metrics/', '/favicon.ico', '/index.html']) assert.equal((await request(port, { path: p })).status, 404, p);
    assert.match((await request(port, { path: '/' })).headers['content-type'], /^text\/html/, 'the page at /');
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
      const scrape = (then) => require('http').get({ host: '127.0.0.1', port, path: '/metrics', agent: false }, (res) => {
        let body = '';
        res.on('data', (d) => { body += d; });
        res.on('end', () => then({ status: res.statusCode, body }));
      });
      // Two scrapes: the failures of the second come within the same minute.
      scrape(() => scrape((out) => { console.log(JSON.stringify(out)); server.close(); }));
    });`;
  const r = spawnSync('unshare', ['-m', '--propagation', 'private', process.execPath, '-e', script], { cwd: root, encoding: 'utf8' });
  const out = JSON.parse(r.stdout);
  assert.equal(out.status, 200, r.stderr);
  assert.match(out.body, /^node_scrape_collector_success\{collector="stat"\} 0$/m);
  assert.match(out.body, /^node_scrape_collector_success\{collector="uname"\} 1$/m);
  // The log tells of a failing collector once a minute, with its reason.
  const lines = r.stderr.split('\n').filter((l) => /collector failure/.test(l));
  assert.equal(lines.length, 1, r.stderr);
  assert.match(lines[0], /collector failure: \w+ \(.+\)/);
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
