'use strict';
// Observable instruments for an OpenTelemetry Meter, following the system
// and process semantic conventions. One batch callback reads the machine once
// per collection for every instrument; utilizations are taken between this
// collection and the previous one.
//
// The conventions renamed instruments and attributes on the way; the older
// names (those of the host-metrics package and of this module before) stay
// available with { conventions: 'legacy' }, so existing dashboards keep
// working.
const fs = require('fs');
const { readSnapshot, IGNORED_BLOCK_DEVICE, SECTOR_BYTES } = require('./metrics');

// What differs between the two: instrument names and attribute keys.
const NAMING = {
  current: {
    cpuMode: 'cpu.mode',
    cpuNumber: 'cpu.logical_number',
    netDevice: 'network.interface.name',
    netPackets: 'system.network.packet.count',
    netDropped: 'system.network.packet.dropped',
    processCpuMode: 'cpu.mode',
  },
  legacy: {
    cpuMode: 'system.cpu.state',
    cpuNumber: 'system.cpu.logical_number',
    netDevice: 'system.device',
    netPackets: 'system.network.packets',
    netDropped: 'system.network.dropped',
    processCpuMode: 'process.cpu.state',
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

// "used" is MemTotal − MemAvailable in the current conventions (what
// applications hold); the older form, and the fallback of a kernel without
// MemAvailable, is what is left after free, buffers and cached, so that the
// four add up to MemTotal as `free` once showed them.
function memoryStates(s, legacy) {
  const total = memoryValue(s, 'MemTotal');
  if (total === undefined) return null;
  const free = memoryValue(s, 'MemFree') ?? 0;
  const buffers = memoryValue(s, 'Buffers') ?? 0;
  const cached = memoryValue(s, 'Cached') ?? 0;
  const available = memoryValue(s, 'MemAvailable');
  const used = Math.max(0, !legacy && available !== undefined ? total - available : total - free - buffers - cached);
  return { total, states: [['used', used], ['free', free], ['buffers', buffers], ['cached', cached]] };
}

// The calling process: processor seconds from getrusage (all threads), the
// resident set as libuv reads it, and from /proc/self/stat (fields after the
// last ')', as a name may hold one) (20) num_threads and (23) vsize.
function readProcess() {
  const cpu = process.cpuUsage();
  const stat = fs.readFileSync('/proc/self/stat', 'latin1');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return {
    userSeconds: cpu.user / 1e6,
    systemSeconds: cpu.system / 1e6,
    residentBytes: process.memoryUsage.rss(),
    virtualBytes: Number(fields[23 - 3]),
    threads: Number(fields[20 - 3]),
    // The listing holds the descriptor it is read through.
    openFiles: fs.readdirSync('/proc/self/fd').length - 1,
  };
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
  const read = options.readSnapshot ?? readSnapshot;
  const readSelf = options.readProcess ?? readProcess;
  const counter = (name, unit, description) => meter.createObservableCounter(name, { unit, description });
  const upDown = (name, unit, description) => meter.createObservableUpDownCounter(name, { unit, description });
  const gauge = (name, unit, description) => meter.createObservableGauge(name, { unit, description });

  const i = {
    cpuTime: counter('system.cpu.time', 's', 'Seconds each logical CPU spent on each mode'),
    cpuUtilization: gauge('system.cpu.utilization', '1',
      'Share of each logical CPU\'s time spent in each state since the previous collection'),
    cpuCount: upDown('system.cpu.logical.count', '{cpu}', 'Number of logical CPUs'),
    load1: gauge('system.cpu.load_average.1m', '{thread}', 'Load average over 1 minute'),
    load5: gauge('system.cpu.load_average.5m', '{thread}', 'Load average over 5 minutes'),
    load15: gauge('system.cpu.load_average.15m', '{thread}', 'Load average over 15 minutes'),
    memoryUsage: upDown('system.memory.usage', 'By', 'Memory in use by state'),
    memoryLimit: upDown('system.memory.limit', 'By', 'Total memory available in the system'),
    memoryUtilization: gauge('system.memory.utilization', '1', 'Share of memory in each state'),
    pagingUsage: upDown('system.paging.usage', 'By', 'Swap in use and free'),
    pagingUtilization: gauge('system.paging.utilization', '1', 'Share of swap in use and free'),
    fsUsage: upDown('system.filesystem.usage', 'By', 'File-system space by state'),
    fsUtilization: gauge('system.filesystem.utilization', '1', 'Share of a file system\'s space in use'),
    diskIo: counter('system.disk.io', 'By', 'Disk bytes transferred'),
    diskOperations: counter('system.disk.operations', '{operation}', 'Disk operations completed'),
    netIo: counter('system.network.io', 'By', 'Bytes transmitted and received'),
    netPackets: counter(n.netPackets, '{packet}', 'Packets transmitted and received'),
    netErrors: counter('system.network.errors', '{error}', 'Network errors detected'),
    netDropped: counter(n.netDropped, '{packet}', 'Packets dropped'),
    uptime: gauge('system.uptime', 's', 'Seconds since the system booted'),
    processCpuTime: counter('process.cpu.time', 's', 'Processor seconds of this process by mode'),
    processMemory: upDown('process.memory.usage', 'By', 'Physical memory this process holds (resident set)'),
    processVirtual: upDown('process.memory.virtual', 'By', 'Virtual memory this process has mapped'),
    processThreads: upDown('process.thread.count', '{thread}', 'Threads of this process'),
    processFiles: upDown('process.open_file_descriptor.count', '{file_descriptor}',
      'File descriptors this process has open'),
  };

  // Per processor: the state ticks and shares of the last collection that saw
  // time pass.
  let previous = new Map();

  const callback = (result) => {
    const s = read();
    const self = readSelf();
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

    for (const v of s.volumes) {
      const base = { 'system.device': v.device, 'system.filesystem.mountpoint': v.mountPoint,
        'system.filesystem.type': v.fsType, 'system.filesystem.mode': v.readOnly ? 'ro' : 'rw' };
      const used = Math.max(0, v.sizeBytes - v.freeBytes);
      const reserved = Math.max(0, v.freeBytes - v.availBytes);
      for (const [state, bytes] of [['used', used], ['free', v.availBytes], ['reserved', reserved]]) {
        result.observe(i.fsUsage, bytes, { ...base, 'system.filesystem.state': state });
      }
      // As df shows it: used against what a user could fill.
      if (used + v.availBytes > 0) result.observe(i.fsUtilization, clampUnit(used / (used + v.availBytes)), base);
    }

    for (const d of s.blockDevices) {
      if (IGNORED_BLOCK_DEVICE.test(d.name)) continue;
      const read = { 'system.device': d.name, 'disk.io.direction': 'read' };
      const write = { 'system.device': d.name, 'disk.io.direction': 'write' };
      // /proc/diskstats: (1) reads (3) sectors read (5) writes (7) sectors written.
      result.observe(i.diskIo, d.fields[2] * SECTOR_BYTES, read);
      result.observe(i.diskIo, d.fields[6] * SECTOR_BYTES, write);
      result.observe(i.diskOperations, d.fields[0], read);
      result.observe(i.diskOperations, d.fields[4], write);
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
    if (s.bootTimeSeconds !== null) result.observe(i.uptime, Math.max(0, s.timeSeconds - s.bootTimeSeconds));

    result.observe(i.processCpuTime, self.userSeconds, { [n.processCpuMode]: 'user' });
    result.observe(i.processCpuTime, self.systemSeconds, { [n.processCpuMode]: 'system' });
    result.observe(i.processMemory, self.residentBytes);
    result.observe(i.processVirtual, self.virtualBytes);
    result.observe(i.processThreads, self.threads);
    result.observe(i.processFiles, self.openFiles);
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
