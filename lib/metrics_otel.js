'use strict';
// Observable instruments for an OpenTelemetry Meter, following the system
// and process semantic conventions. One batch callback reads the machine once
// per collection for every instrument, from the same snapshot the Prometheus
// families come from; utilizations are taken between this collection and the
// previous one.
//
// The conventions renamed instruments, attributes and states on the way; the
// older names (those of the host-metrics package and of this module before)
// stay available with { conventions: 'legacy' }, so existing dashboards keep
// working. Instruments the older names had no form of carry their current
// names in both.
const { readSnapshot, IGNORED_BLOCK_DEVICE, SECTOR_BYTES } = require('./metrics');
const { labelObject } = require('./collectors/common');

// The read of one collection: the default collectors and the two the node
// exporter leaves off by default (the process table and the TCP sockets by
// state, each a walk over a whole kernel table), and cpuinfo's processor
// clocks where no frequency driver gives them.
const READ_OPTIONS = Object.freeze({
  collectors: Object.freeze({ enable: Object.freeze(['processes', 'tcpstat']) }),
  cpu: Object.freeze({ info: true }),
});

// What differs between the two: instrument names and attribute keys (and the
// states of system.memory.usage, below).
const NAMING = {
  current: {
    cpuMode: 'cpu.mode',
    cpuNumber: 'cpu.logical_number',
    netDevice: 'network.interface.name',
    netPackets: 'system.network.packet.count',
    netDropped: 'system.network.packet.dropped',
    processCpuMode: 'cpu.mode',
    device: 'system.device.name',
    fileDescriptors: 'process.unix.file_descriptor.count',
  },
  legacy: {
    cpuMode: 'system.cpu.state',
    cpuNumber: 'system.cpu.logical_number',
    netDevice: 'system.device',
    netPackets: 'system.network.packets',
    netDropped: 'system.network.dropped',
    processCpuMode: 'process.cpu.state',
    device: 'system.device',
    fileDescriptors: 'process.open_file_descriptor.count',
  },
};

// /proc/stat tick columns per system.cpu.state: irq and softirq together are
// "interrupt"; guest time is already inside user and nice.
const CPU_STATES = [['user', [0]], ['nice', [1]], ['system', [2]], ['idle', [3]], ['iowait', [4]],
  ['interrupt', [5, 6]], ['steal', [7]]];

function cpuStateTicks(row) {
  return CPU_STATES.map(([state, columns]) => [state, columns.reduce((sum, i) => sum + (row.ticks[i] ?? 0), 0)]);
}

function memoryValue(s, key) {
  const field = s.memory.find((f) => f.key === key);
  return field === undefined ? undefined : field.value * (field.kib ? 1024 : 1);
}

// The current conventions split MemTotal into "used" and "available"
// (MemAvailable: what can be had without swapping); a kernel before 3.14,
// without MemAvailable, has free + buffers + cached as its estimate, as
// `free` had then. The older form keeps the four states that add up to
// MemTotal as `free` once showed them.
function memoryStates(s, legacy) {
  const total = memoryValue(s, 'MemTotal');
  if (total === undefined) return null;
  const free = memoryValue(s, 'MemFree') ?? 0;
  const buffers = memoryValue(s, 'Buffers') ?? 0;
  const cached = memoryValue(s, 'Cached') ?? 0;
  if (legacy) {
    return { total, states: [['used', Math.max(0, total - free - buffers - cached)], ['free', free],
      ['buffers', buffers], ['cached', cached]] };
  }
  const available = Math.min(total, memoryValue(s, 'MemAvailable') ?? free + buffers + cached);
  return { total, states: [['used', total - available], ['available', available]] };
}

// The mounts the filesystem collector read (the exporter's rules and
// excludes), as the same read's Prometheus families show them; a mount whose
// statistics could not be had (device_error 1) has no figures to give.
function volumesOf(s) {
  const outcome = (s.collectors ?? []).find((c) => c.name === 'filesystem');
  if (!outcome || !outcome.success || outcome.noData) return [];
  const byMount = new Map();
  for (const f of outcome.figures) {
    const labels = labelObject(f.labels);
    const key = JSON.stringify([labels.device, labels.fstype, labels.mountpoint]);
    let v = byMount.get(key);
    if (v === undefined) {
      v = { device: labels.device, fsType: labels.fstype, mountPoint: labels.mountpoint };
      byMount.set(key, v);
    }
    v[f.key] = f.value;
  }
  return [...byMount.values()].filter((v) => v.device_error === 0 && v.size !== undefined).map((v) => ({
    device: v.device, mountPoint: v.mountPoint, fsType: v.fsType, sizeBytes: v.size, freeBytes: v.free,
    availBytes: v.avail, readOnly: v.readonly === 1 }));
}

function vmstatValue(s, key) {
  return s.vmstat.find((f) => f.key === key)?.value;
}

// The kernel's TCP states by number (include/net/tcp_states.h) as
// network.connection.state names them; a request socket (NEW_SYN_RECV, 12)
// is a connection being received.
const TCP_STATES = [null, 'established', 'syn_sent', 'syn_received', 'fin_wait_1', 'fin_wait_2', 'time_wait',
  'closed', 'close_wait', 'last_ack', 'listen', 'closing', 'syn_received'];

// The state letter of /proc/PID/stat as process.state names it: disk sleep,
// idle and parked kernel threads are asleep; a dead task (X) is none.
const PROCESS_STATES = { R: 'running', S: 'sleeping', D: 'sleeping', I: 'sleeping', P: 'sleeping', K: 'sleeping',
  W: 'sleeping', T: 'stopped', t: 'stopped', Z: 'defunct' };
const PROCESS_STATE_NAMES = ['running', 'sleeping', 'stopped', 'defunct'];

// A snapshot's counts ({ key, value }) summed by the name `nameOf` gives each
// key; a key without a name is left out.
function countsByName(list, nameOf) {
  const counts = new Map();
  for (const { key, value } of list) {
    const name = nameOf(key);
    if (name) counts.set(name, (counts.get(name) ?? 0) + value);
  }
  return counts;
}

function clampUnit(value) {
  return Math.min(1, Math.max(0, value));
}

function registerInstruments(meter, options = {}) {
  if (meter === null || typeof meter !== 'object' || typeof meter.createObservableGauge !== 'function' ||
      typeof meter.addBatchObservableCallback !== 'function') {
    throw new TypeError('registerInstruments expects a Meter from @opentelemetry/api');
  }
  if (options === null || typeof options !== 'object') throw new TypeError('options must be an object');
  const conventions = options.conventions ?? 'current';
  if (!Object.hasOwn(NAMING, conventions)) {
    throw new TypeError(`options.conventions must be 'current' or 'legacy', not ${JSON.stringify(conventions)}`);
  }
  const n = NAMING[conventions];
  const legacy = conventions === 'legacy';
  const read = options.readSnapshot ?? (() => readSnapshot(READ_OPTIONS));
  const counter = (name, unit, description) => meter.createObservableCounter(name, { unit, description });
  const upDown = (name, unit, description) => meter.createObservableUpDownCounter(name, { unit, description });
  const gauge = (name, unit, description) => meter.createObservableGauge(name, { unit, description });

  const i = {
    cpuTime: counter('system.cpu.time', 's', 'Seconds each logical CPU spent on each mode'),
    cpuUtilization: gauge('system.cpu.utilization', '1',
      'Share of each logical CPU\'s time spent in each state since the previous collection'),
    cpuCount: upDown('system.cpu.logical.count', '{cpu}', 'Number of logical CPUs'),
    cpuPhysicalCount: upDown('system.cpu.physical.count', '{cpu}', 'Number of physical processor cores'),
    cpuFrequency: gauge('system.cpu.frequency', 'Hz', 'Operating frequency of each logical CPU'),
    load1: gauge('system.cpu.load_average.1m', '{thread}', 'Load average over 1 minute'),
    load5: gauge('system.cpu.load_average.5m', '{thread}', 'Load average over 5 minutes'),
    load15: gauge('system.cpu.load_average.15m', '{thread}', 'Load average over 15 minutes'),
    memoryUsage: upDown('system.memory.usage', 'By', 'Memory by state'),
    memoryLimit: upDown('system.memory.limit', 'By', 'Total memory available in the system'),
    memoryUtilization: gauge('system.memory.utilization', '1', 'Share of memory in each state'),
    memoryAvailable: upDown('system.memory.linux.available', 'By',
      'Memory available for starting new applications without swapping (MemAvailable)'),
    memoryShared: upDown('system.memory.linux.shared', 'By', 'Shared memory, mostly tmpfs (Shmem)'),
    pagingUsage: upDown('system.paging.usage', 'By', 'Swap in use and free'),
    pagingUtilization: gauge('system.paging.utilization', '1', 'Share of swap in use and free'),
    pagingOperations: counter('system.paging.operations', '{operation}',
      'Pages swapped (major) and paged to and from block devices (minor)'),
    pagingFaults: counter('system.paging.faults', '{fault}', 'Page faults'),
    fsUsage: upDown('system.filesystem.usage', 'By', 'File-system space by state'),
    fsUtilization: gauge('system.filesystem.utilization', '1', 'Share of a file system\'s space in use'),
    fsLimit: upDown('system.filesystem.limit', 'By', 'Total size of a file system'),
    diskIo: counter('system.disk.io', 'By', 'Disk bytes transferred'),
    diskOperations: counter('system.disk.operations', '{operation}', 'Disk operations completed'),
    diskIoTime: counter('system.disk.io_time', 's', 'Seconds the disk spent with I/O in progress'),
    diskOperationTime: counter('system.disk.operation_time', 's', 'Seconds the operations took, summed'),
    diskMerged: counter('system.disk.merged', '{operation}', 'Operations merged into others before they were issued'),
    netIo: counter('system.network.io', 'By', 'Bytes transmitted and received'),
    netPackets: counter(n.netPackets, '{packet}', 'Packets transmitted and received'),
    netErrors: counter('system.network.errors', '{error}', 'Network errors detected'),
    netDropped: counter(n.netDropped, '{packet}', 'Packets dropped'),
    netConnections: upDown('system.network.connection.count', '{connection}', 'TCP connections by state'),
    uptime: gauge('system.uptime', 's', 'Seconds since the system booted'),
    processCount: upDown('system.process.count', '{process}', 'Processes by state'),
    processCreated: counter('system.process.created', '{process}', 'Processes created since boot'),
    processCpuTime: counter('process.cpu.time', 's', 'Processor seconds of this process by mode'),
    processCpuUtilization: gauge('process.cpu.utilization', '1',
      'Share of the processors this process may run on that it used since the previous collection, by mode'),
    processMemory: upDown('process.memory.usage', 'By', 'Physical memory this process holds (resident set)'),
    processVirtual: upDown('process.memory.virtual', 'By', 'Virtual memory this process has mapped'),
    processThreads: upDown('process.thread.count', '{thread}', 'Threads of this process'),
    processFiles: upDown(n.fileDescriptors, '{file_descriptor}', 'File descriptors this process has open'),
    processUptime: gauge('process.uptime', 's', 'Seconds since this process started'),
    processContextSwitches: counter('process.context_switches', '{context_switch}',
      'Times this process was switched off a processor'),
    processPagingFaults: counter('process.paging.faults', '{fault}', 'Page faults of this process'),
    processDiskIo: counter('process.disk.io', 'By', 'Bytes this process read from and wrote to storage'),
  };

  // Per processor: the state ticks and shares of the last collection that saw
  // time pass; for this process, its processor seconds by mode at an uptime.
  let previous = new Map();
  let previousSelf = { user: 0, system: 0, uptime: 0, shares: null };

  const callback = (result) => {
    const s = read();
    const self = s.process;
    const next = new Map();
    for (const row of s.cpus) {
      const cpu = Number(row.cpu);
      const ticks = cpuStateTicks(row);
      // The first collection has no previous one: its shares are since boot.
      const before = previous.get(row.cpu) ?? { ticks: ticks.map(([state]) => [state, 0]), shares: null };
      const passed = ticks.map(([, t], k) => Math.max(0, t - before.ticks[k][1]));
      const elapsed = passed.reduce((sum, t) => sum + t, 0);
      // Collections closer together than one tick keep the last shares.
      const shares = elapsed > 0 ? passed.map((t) => clampUnit(t / elapsed)) : before.shares;
      next.set(row.cpu, elapsed > 0 ? { ticks, shares } : before);
      ticks.forEach(([state, t], k) => {
        const attributes = { [n.cpuNumber]: cpu, [n.cpuMode]: state };
        result.observe(i.cpuTime, t / s.ticksPerSecond, attributes);
        if (shares !== null) result.observe(i.cpuUtilization, shares[k], attributes);
      });
    }
    previous = next;
    result.observe(i.cpuCount, s.cpus.length);
    if (s.physicalCores !== null) result.observe(i.cpuPhysicalCount, s.physicalCores);
    for (const f of s.cpuFrequencies) result.observe(i.cpuFrequency, f.value, { [n.cpuNumber]: Number(f.key) });
    result.observe(i.load1, s.load[0]);
    result.observe(i.load5, s.load[1]);
    result.observe(i.load15, s.load[2]);

    const memory = memoryStates(s, legacy);
    if (memory !== null) {
      result.observe(i.memoryLimit, memory.total);
      for (const [state, bytes] of memory.states) {
        result.observe(i.memoryUsage, bytes, { 'system.memory.state': state });
        if (memory.total > 0) {
          result.observe(i.memoryUtilization, clampUnit(bytes / memory.total), { 'system.memory.state': state });
        }
      }
    }
    // Kernel figures only: no estimate stands in for them.
    const available = memoryValue(s, 'MemAvailable');
    if (available !== undefined) result.observe(i.memoryAvailable, available);
    const shared = memoryValue(s, 'Shmem');
    if (shared !== undefined) result.observe(i.memoryShared, shared);
    const swapTotal = memoryValue(s, 'SwapTotal');
    const swapFree = memoryValue(s, 'SwapFree');
    if (swapTotal !== undefined && swapFree !== undefined) {
      const swapUsed = Math.max(0, swapTotal - swapFree);
      for (const [state, bytes] of [['used', swapUsed], ['free', swapFree]]) {
        result.observe(i.pagingUsage, bytes, { 'system.paging.state': state });
        // No swap: no share to speak of.
        if (swapTotal > 0) result.observe(i.pagingUtilization, clampUnit(bytes / swapTotal), { 'system.paging.state': state });
      }
    }
    // As the collector's host metrics count them: pages swapped in and out
    // are the major operations, pages read from and written to block devices
    // the minor ones (pgpgin and pgpgout count KiB: turned into pages here).
    const kibPerPage = s.pageSize / 1024;
    for (const [key, direction, type, scale] of [['pswpin', 'in', 'major', 1], ['pswpout', 'out', 'major', 1],
      ['pgpgin', 'in', 'minor', kibPerPage], ['pgpgout', 'out', 'minor', kibPerPage]]) {
      const value = vmstatValue(s, key);
      if (value !== undefined) {
        result.observe(i.pagingOperations, Math.floor(value / scale),
          { 'system.paging.direction': direction, 'system.paging.fault.type': type });
      }
    }
    // pgfault counts every fault, the major ones too.
    const faults = vmstatValue(s, 'pgfault');
    const majorFaults = vmstatValue(s, 'pgmajfault');
    if (faults !== undefined && majorFaults !== undefined) {
      result.observe(i.pagingFaults, majorFaults, { 'system.paging.fault.type': 'major' });
      result.observe(i.pagingFaults, Math.max(0, faults - majorFaults), { 'system.paging.fault.type': 'minor' });
    }

    for (const v of volumesOf(s)) {
      const base = { [n.device]: v.device, 'system.filesystem.mountpoint': v.mountPoint,
        'system.filesystem.type': v.fsType, 'system.filesystem.mode': v.readOnly ? 'ro' : 'rw' };
      const used = Math.max(0, v.sizeBytes - v.freeBytes);
      const reserved = Math.max(0, v.freeBytes - v.availBytes);
      for (const [state, bytes] of [['used', used], ['free', v.availBytes], ['reserved', reserved]]) {
        result.observe(i.fsUsage, bytes, { ...base, 'system.filesystem.state': state });
      }
      result.observe(i.fsLimit, v.sizeBytes, base);
      // As df shows it: used against what a user could fill.
      if (used + v.availBytes > 0) result.observe(i.fsUtilization, clampUnit(used / (used + v.availBytes)), base);
    }

    for (const d of s.blockDevices) {
      if (IGNORED_BLOCK_DEVICE.test(d.name)) continue;
      const read = { [n.device]: d.name, 'disk.io.direction': 'read' };
      const write = { [n.device]: d.name, 'disk.io.direction': 'write' };
      // /proc/diskstats after the name (iostats.rst), from 0: (0) reads
      // (1) merged (2) sectors (3) ms reading, the same from (4) for writes,
      // (9) ms with I/O in progress.
      result.observe(i.diskIo, d.fields[2] * SECTOR_BYTES, read);
      result.observe(i.diskIo, d.fields[6] * SECTOR_BYTES, write);
      result.observe(i.diskOperations, d.fields[0], read);
      result.observe(i.diskOperations, d.fields[4], write);
      result.observe(i.diskMerged, d.fields[1], read);
      result.observe(i.diskMerged, d.fields[5], write);
      result.observe(i.diskOperationTime, d.fields[3] / 1e3, read);
      result.observe(i.diskOperationTime, d.fields[7] / 1e3, write);
      result.observe(i.diskIoTime, d.fields[9] / 1e3, { [n.device]: d.name });
    }

    for (const iface of s.interfaces) {
      const rx = { [n.netDevice]: iface.name, 'network.io.direction': 'receive' };
      const tx = { [n.netDevice]: iface.name, 'network.io.direction': 'transmit' };
      // /proc/net/dev: (0) bytes (1) packets (2) errs (3) drop received, the same from (8) sent.
      result.observe(i.netIo, iface.fields[0], rx);
      result.observe(i.netIo, iface.fields[8], tx);
      result.observe(i.netPackets, iface.fields[1], rx);
      result.observe(i.netPackets, iface.fields[9], tx);
      result.observe(i.netErrors, iface.fields[2], rx);
      result.observe(i.netErrors, iface.fields[10], tx);
      result.observe(i.netDropped, iface.fields[3], rx);
      result.observe(i.netDropped, iface.fields[11], tx);
    }
    for (const [state, count] of countsByName(s.tcpStates, (key) => TCP_STATES[Number(key)])) {
      result.observe(i.netConnections, count, { 'network.connection.state': state, 'network.transport': 'tcp' });
    }
    if (s.bootTimeSeconds !== null) result.observe(i.uptime, Math.max(0, s.timeSeconds - s.bootTimeSeconds));
    if (s.processStates.length > 0) {
      // Every state, so that a state no process is in reads 0 rather than
      // keeping its last count.
      const counts = countsByName(s.processStates, (key) => PROCESS_STATES[key]);
      for (const state of PROCESS_STATE_NAMES) {
        result.observe(i.processCount, counts.get(state) ?? 0, { 'process.state': state });
      }
    }
    if (s.forks !== null) result.observe(i.processCreated, s.forks);

    result.observe(i.processCpuTime, self.userSeconds, { [n.processCpuMode]: 'user' });
    result.observe(i.processCpuTime, self.systemSeconds, { [n.processCpuMode]: 'system' });
    // Against the processors the process may run on, over the time between
    // the collections (since the start at the first).
    const elapsed = self.uptimeSeconds - previousSelf.uptime;
    const cpus = self.availableCpus > 0 ? self.availableCpus : s.cpus.length;
    let selfShares = previousSelf.shares;
    if (elapsed > 0 && cpus > 0) {
      selfShares = [['user', self.userSeconds - previousSelf.user], ['system', self.systemSeconds - previousSelf.system]]
        .map(([mode, seconds]) => [mode, clampUnit(seconds / (elapsed * cpus))]);
      previousSelf = { user: self.userSeconds, system: self.systemSeconds, uptime: self.uptimeSeconds, shares: selfShares };
    }
    for (const [mode, share] of selfShares ?? []) {
      result.observe(i.processCpuUtilization, share, { [n.processCpuMode]: mode });
    }
    result.observe(i.processMemory, self.residentBytes);
    result.observe(i.processVirtual, self.virtualBytes);
    result.observe(i.processThreads, self.threads);
    // The listing's own descriptor is not counted.
    result.observe(i.processFiles, Math.max(0, self.openFds - 1));
    result.observe(i.processUptime, self.uptimeSeconds);
    result.observe(i.processContextSwitches, self.voluntarySwitches, { 'process.context_switch.type': 'voluntary' });
    result.observe(i.processContextSwitches, self.involuntarySwitches, { 'process.context_switch.type': 'involuntary' });
    result.observe(i.processPagingFaults, self.majorFaults, { 'system.paging.fault.type': 'major' });
    result.observe(i.processPagingFaults, self.minorFaults, { 'system.paging.fault.type': 'minor' });
    if (self.diskReadBytes !== null) result.observe(i.processDiskIo, self.diskReadBytes, { 'disk.io.direction': 'read' });
    if (self.diskWriteBytes !== null) result.observe(i.processDiskIo, self.diskWriteBytes, { 'disk.io.direction': 'write' });
  };

  const instruments = Object.values(i);
  meter.addBatchObservableCallback(callback, instruments);
  return {
    instruments: i,
    // Detaches the callback; the instruments stay with the meter.
    unregister() {
      meter.removeBatchObservableCallback(callback, instruments);
    },
  };
}

module.exports = { registerInstruments };
