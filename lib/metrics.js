'use strict';
// Metric families from one raw read of the machine, named, labelled and
// typed as the Prometheus node exporter does for the same figure, so that its
// dashboards and alerts work unchanged. Nothing here waits or samples twice:
// counters are cumulative and rates are the consumer's business.

const { IGNORED_BLOCK_DEVICE, SECTOR_BYTES } = require('./collectors/diskstats');

const os = require('os');
const { family, single, labelObject, describer } = require('./collectors/common');
const COLLECTOR_FAMILIES = require('./collectors');

// The serving process itself, as every Prometheus client library reports it.
function processFamilies(s) {
  // The process could not be read (its own /proc refused): no made-up zeros.
  if (s.processError) return [];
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

// The node exporter's collectors that it runs unless told otherwise (on
// Linux; systemd's needs D-Bus and is not among ours).
const DEFAULT_COLLECTORS = ['arp', 'bcache', 'bonding', 'btrfs', 'conntrack', 'cpu', 'cpufreq', 'diskstats', 'dmi',
  'edac', 'entropy', 'fibrechannel', 'filefd', 'filesystem', 'hwmon', 'infiniband', 'ipvs', 'loadavg', 'mdadm',
  'meminfo', 'netclass', 'netdev', 'netstat', 'nfs', 'nfsd', 'nvme', 'os', 'powersupplyclass', 'pressure', 'rapl',
  'schedstat', 'selinux', 'sockstat', 'softnet', 'stat', 'tapestats', 'textfile', 'thermal_zone', 'time', 'timex',
  'udp_queues', 'uname', 'vmstat', 'xfs', 'zfs'];
// Every collector this module knows: those of the native table, each with its
// families in lib/collectors.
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
// textfileDirectory, mountPointsExclude, fsTypesExclude, cpuInfo ('1' or
// ''), the serving process ('1' or ''), ...collectors], only the
// collectors of the native table.
function nativeOptions(options = {}) {
  return [...nativeHead(options), ...selectedCollectors(options)];
}

// The options before the collectors; `withProcess` whether the read takes the
// serving process's figures.
function nativeHead(options = {}, withProcess = true) {
  const flag = (value, what) => {
    if (value === undefined || value === null) return false;
    if (typeof value !== 'boolean') throw new TypeError(`system_info_node/metrics: ${what} must be a boolean`);
    return value;
  };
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
    flag(options.cpu?.info, 'cpu.info') ? '1' : '', withProcess ? '1' : '',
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

// Regex options as the node exporter takes them (its RE2 syntax is, for
// what these options hold, JavaScript's); compiled once per source.
const compiled = new Map();
// An empty pattern is no filter, as the exporter takes an empty flag.
const NOTHING = /(?!)/;
function optionPattern(source, what) {
  if (source === undefined || source === null) return null;
  if (typeof source !== 'string') throw new TypeError(`system_info_node/metrics: ${what} must be a regular expression's source string`);
  if (source === '') return NOTHING;
  let pattern = compiled.get(source);
  if (pattern === undefined) {
    try {
      pattern = new RegExp(source, 'u');
    } catch (error) {
      throw new TypeError(`system_info_node/metrics: ${what} is not a valid regular expression: ${error.message}`);
    }
    if (compiled.size >= 64) compiled.clear();
    compiled.set(source, pattern);
  }
  return pattern;
}

// The options the families are chosen by, checked before any read.
function familyOptions(options = {}) {
  if (options === null || typeof options !== 'object') {
    throw new TypeError('system_info_node/metrics: options must be an object');
  }
  let netdevInclude = optionPattern(options.netdev?.deviceInclude, 'netdev.deviceInclude');
  if (netdevInclude === NOTHING) netdevInclude = null;
  const netdevExclude = optionPattern(options.netdev?.deviceExclude, 'netdev.deviceExclude');
  if (netdevInclude !== null && netdevExclude !== null && netdevExclude !== NOTHING) {
    throw new TypeError('system_info_node/metrics: netdev.deviceInclude and netdev.deviceExclude are mutually exclusive');
  }
  const diskstatsExclude = optionPattern(options.diskstats?.deviceExclude, 'diskstats.deviceExclude');
  if (options.processFamilies !== undefined && typeof options.processFamilies !== 'boolean') {
    throw new TypeError('system_info_node/metrics: processFamilies must be true or false');
  }
  if (options.onCollectorError !== undefined && typeof options.onCollectorError !== 'function') {
    throw new TypeError('system_info_node/metrics: onCollectorError must be a function');
  }
  return {
    ...(netdevInclude !== null ? { netdevInclude } : {}),
    ...(netdevExclude !== null ? { netdevExclude } : {}),
    ...(diskstatsExclude !== null ? { diskstatsExclude } : {}),
  };
}

// The collectors of a snapshot that failed, with their reasons; those with
// nothing to report (no such hardware) are no failures.
function collectorFailures(s) {
  const failures = (s.collectors ?? []).filter((c) => !c.success).map((c) => ({ name: c.name, message: c.error }));
  // The serving process's own figures are no collector, but their loss is told the same way.
  if (s.processError) failures.push({ name: 'process', message: s.processError });
  return failures;
}

// The families of one collector of snapshot `s` that succeeded.
function familiesOfCollector(c, s, options) {
  if (!c.success || c.noData || !Object.hasOwn(COLLECTOR_FAMILIES, c.name)) return [];
  // A module exports its families function, or an object holding it.
  const m = COLLECTOR_FAMILIES[c.name];
  return (typeof m === 'function' ? m : m.families)(c, s, options);
}

// The families of the table's collectors that succeeded.
function collectorFamilies(s, options) {
  return (s.collectors ?? []).flatMap((c) => familiesOfCollector(c, s, options));
}

const byName = (a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);

// The families of one snapshot sorted by name, as the node exporter prints
// them, empty families left out. The process_* families describe the
// serving process and come with every read unless processFamilies is false.
function familiesFrom(s, options = {}) {
  const chosen = familyOptions(options);
  selectedCollectors(options);  // an unknown collector throws here as for a read
  return [
    ...collectorFamilies(s, chosen), ...scrapeFamilies(s.collectors ?? []),
    ...(options.processFamilies === false ? [] : processFamilies(s)),
  ].filter((f) => f !== null && f.samples.length > 0).sort(byName);
}

// Tells the caller's hook of each collector that failed in this read.
function reportFailures(s, options) {
  if (typeof options.onCollectorError !== 'function') return;
  for (const { name, message } of collectorFailures(s)) options.onCollectorError(name, message);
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

// Label names in order, as the node exporter prints them; most sets are
// built in order already and are not sorted again.
function sortedKeys(labels) {
  const keys = Object.keys(labels);
  for (let i = 1; i < keys.length; i++) {
    if (keys[i - 1] > keys[i]) return keys.sort();
  }
  return keys;
}

// One family's HELP and TYPE lines.
function familyHead(name, help, type) {
  return `# HELP ${name} ${escapeHelp(help)}\n# TYPE ${name} ${type}\n`;
}

// One label of a set being written, the first or a later one.
function labelText(first, name, value) {
  return `${first ? '{' : ','}${name}="${escapeLabelValue(value)}"`;
}

// A sample's line of its label set's text (labelText's, joined).
function lineText(name, set, value) {
  return `${name}${set === '' ? '' : `${set}}`} ${formatValue(value)}\n`;
}

// One sample's line.
function sampleLine(name, labels, value) {
  let set = '';
  for (const n of sortedKeys(labels)) set += labelText(set === '', n, labels[n]);
  return lineText(name, set, value);
}

// The lines are joined once, into a flat string: one built by appending is
// a chain of pieces that costs about as much again to flatten when it is
// written (in a scrape read in parts, each part's text is made flat while
// the others are read).
function exposition(families) {
  const lines = [];
  for (const f of families) {
    lines.push(familyHead(f.name, f.help, f.type));
    for (const { name, labels, value } of f.samples) lines.push(sampleLine(name ?? f.name, labels, value));
  }
  return lines.join('');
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

// The lists the native side hands over packed, { texts, numbers } (the
// records' texts joined by NUL, their numbers in a Float64Array: far fewer
// native calls than an object each), with each record's text and number
// fields; a list whose texts hold NUL comes as objects already.
const PACKED_LISTS = {
  memory: [['key'], ['value', 'kib']],
  netstat: [['protocol', 'key'], ['value']],
  sockstat: [['protocol', 'key'], ['value']],
  vmstat: [['key'], ['value']],
  conntrackStats: [['key'], ['value']],
  cpuFrequencies: [['key'], ['value']],
  processStates: [['key'], ['value']],
  tcpStates: [['key'], ['value']],
};

function unpackRecords(packed, textFields, numberFields) {
  if (Array.isArray(packed)) return packed;
  const texts = packed.texts.split('\0');
  const { numbers } = packed;
  const records = [];
  for (let n = 0, t = 0; n < numbers.length;) {
    const record = {};
    for (const field of textFields) record[field] = texts[t++];
    for (const field of numberFields) record[field] = numbers[n++];
    records.push(record);
  }
  return records;
}

// Sets a label as an own property, even one named __proto__.
function setLabel(labels, name, value) {
  if (name === '__proto__') {
    Object.defineProperty(labels, name, { value, enumerable: true, writable: true, configurable: true });
  } else {
    labels[name] = value;
  }
}

// `count` figures, { key, labels: { name: value, ... }, value }, from
// where `at` ({ t, n }) stands in the texts and numbers, which it passes:
// texts the key and each label's name and value, numbers the label count and
// value.
function readFigures(texts, numbers, at, count) {
  const figures = [];
  for (let k = 0; k < count; k++) {
    const key = texts[at.t++];
    const labels = {};
    for (let i = numbers[at.n++]; i > 0; i--) {
      setLabel(labels, texts[at.t], texts[at.t + 1]);
      at.t += 2;
    }
    figures.push({ key, labels, value: numbers[at.n++] });
  }
  return figures;
}

// A collector's figures packed alone (readFigures' form); figures that came
// as objects carry their labels as [[name, value], ...].
function unpackFigures(packed) {
  if (Array.isArray(packed)) return packed.map((f) => ({ ...f, labels: labelObject(f.labels) }));
  return readFigures(packed.texts.split('\0'), packed.numbers, { t: 0, n: 0 }, packed.numbers.length / 2);
}

// The collectors' outcomes, { name, success, noData, error, durationSeconds,
// figures }: texts the name and error, then each figure's; numbers the
// success, noData, durationSeconds and figure count, then each figure's.
// Outcomes that came as objects have their figures unpacked each.
//
// Where `straight(name)` holds, a collector's figures are left packed, as
// { texts, numbers, t, n, count } (where its first figure starts, and how
// many), for figureTexts to write without making them.
function unpackCollectors(packed, straight = () => false) {
  if (Array.isArray(packed)) return packed.map((c) => ({ ...c, figures: unpackFigures(c.figures) }));
  const texts = packed.texts.split('\0');
  const { numbers } = packed;
  const outcomes = [];
  const at = { t: 0, n: 0 };
  while (at.n < numbers.length) {
    const name = texts[at.t++];
    const error = texts[at.t++];
    const success = numbers[at.n++];
    const noData = numbers[at.n++];
    const durationSeconds = numbers[at.n++];
    const count = numbers[at.n++];
    let figures;
    if (straight(name)) {
      figures = { texts, numbers, t: at.t, n: at.n, count };
      for (let k = 0; k < count; k++) {
        at.t += 1 + 2 * numbers[at.n];
        at.n += 2;
      }
    } else {
      figures = readFigures(texts, numbers, at, count);
    }
    outcomes.push({ name, success, noData, error, durationSeconds, figures });
  }
  return outcomes;
}

// What the native read leaves out when it has none of it: the lists are
// then empty, the figures null.
const ABSENT_LISTS = ['cpus', 'blockDevices', 'interfaces', 'links', 'volumes', 'thermalZones', 'osRelease', 'pressure',
  'softnet', 'arpEntries', 'udpQueues', 'clocksources'];
const ABSENT_FIGURES = ['interrupts', 'contextSwitches', 'bootTimeSeconds', 'forks', 'procsRunning', 'procsBlocked',
  'filefdAllocated', 'filefdMaximum', 'entropyAvailableBits', 'entropyPoolSizeBits', 'conntrackEntries',
  'conntrackLimit', 'timex', 'physicalCores'];

function unpacked(s, straight) {
  for (const name of ABSENT_LISTS) s[name] ??= [];
  for (const name of ABSENT_FIGURES) s[name] ??= null;
  for (const [name, [textFields, numberFields]] of Object.entries(PACKED_LISTS)) {
    s[name] = s[name] === undefined ? [] : unpackRecords(s[name], textFields, numberFields);
  }
  s.collectors = unpackCollectors(s.collectors, straight);
  return s;
}

function readSnapshot(options = {}) {
  return unpacked(nativeModule().readSnapshot(nativeOptions(options)));
}

// The same read on the module's reader threads, off the event loop; a module
// built without them (no libuv header at build time) reads synchronously.
async function readSnapshotAsync(options = {}) {
  const m = nativeModule();
  const args = nativeOptions(options);
  return unpacked(await (m.readSnapshotAsync ? m.readSnapshotAsync(args) : m.readSnapshot(args)));
}

// A scrape's collectors are read in parts side by side, on the module's
// reader threads, and each part's families are made while the others are
// still read: on a server with many sysfs collectors the whole takes about
// half as long as one read. There are twice as many parts as threads (which
// are as many as the processors, at most four), so that the first parts come
// early and the later ones while those are written. Collectors that share a
// source keep to one part, where it is read once: cpu and stat share
// <procfs>/stat, netdev and netclass the links.
const SHARED_SOURCES = [['cpu', 'stat'], ['netclass', 'netdev']];
const READER_THREADS = 4;
// How each list of collectors is split, set by the first reads' times of
// its collectors (so that the parts take about as long as each other) and
// then kept: the native side keeps every distinct option set it is given,
// up to a bound, so the parts of a list must not change from read to read.
// For the same reason a collect[] filter's read (a client's choice) and any
// list past the first few come whole.
const splits = new Map();
const MAX_SPLITS = 4;

function readParallelism() {
  const processors = typeof os.availableParallelism === 'function' ? os.availableParallelism() : os.cpus().length;
  return processors < 2 ? 1 : 2 * Math.min(processors, READER_THREADS);
}

// The collectors as units that stay together, in the table's order.
function readUnits(names) {
  const units = [];
  const placed = new Set();
  for (const name of names) {
    if (placed.has(name)) continue;
    const shared = SHARED_SOURCES.find((set) => set.includes(name));
    const unit = shared ? names.filter((n) => shared.includes(n)) : [name];
    for (const n of unit) placed.add(n);
    units.push(unit);
  }
  return units;
}

// The units dealt to `count` parts, the longest first, each to the part
// with the least time so far; `seconds(name)` is a collector's time.
function dealUnits(units, count, seconds) {
  const cost = (unit) => unit.reduce((sum, name) => sum + seconds(name), 0);
  const parts = Array.from({ length: Math.min(count, units.length) }, () => ({ names: [], cost: 0 }));
  const order = units.map((unit, i) => ({ unit, i, cost: cost(unit) }))
    .sort((a, b) => b.cost - a.cost || a.i - b.i);
  for (const { unit, cost: c } of order) {
    let least = parts[0];
    for (const p of parts) if (p.cost < least.cost) least = p;
    least.names.push(...unit);
    least.cost += c;
  }
  const position = new Map(units.flat().map((name, i) => [name, i]));
  return parts.map((p) => p.names.sort((a, b) => position.get(a) - position.get(b)));
}

// The parts of one read of `names`: the split kept for them, else an even
// one by count until reads have timed them.
function readParts(names, options) {
  if (options.include?.length > 0) return [names];
  const key = names.join(',');
  const kept = splits.get(key);
  if (kept) return kept.parts;
  const count = readParallelism();
  if (count < 2 || names.length < 2 || splits.size >= MAX_SPLITS) return [names];
  const parts = dealUnits(readUnits(names), count, () => 1);
  splits.set(key, { parts, final: false });
  return parts;
}

// Balances the split of `names` by the times of their first reads (the
// least of each collector's, as the first read of a file can be slow).
const SETTLE_AFTER = 3;
function settleParts(names, outcomes) {
  const key = names.join(',');
  const kept = splits.get(key);
  if (kept === undefined || kept.final) return;
  kept.seconds ??= new Map();
  for (const c of outcomes) kept.seconds.set(c.name, Math.min(kept.seconds.get(c.name) ?? Infinity, c.durationSeconds));
  kept.reads = (kept.reads ?? 0) + 1;
  if (kept.reads < SETTLE_AFTER) return;
  const seconds = kept.seconds;
  splits.set(key, { parts: dealUnits(readUnits(names), kept.parts.length, (n) => seconds.get(n) ?? 0), final: true });
}

// Families in the order of one read's: by name, then by the collector's
// place in the read and the family's place among its collector's.
const inReadOrder = (a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : a.rank - b.rank || a.seq - b.seq);

// Each family's text as { name, rank, seq, text }, of a collector `rank`th
// in the read, empty families left out.
function familyTexts(families, rank, out) {
  families.forEach((f, seq) => {
    if (f !== null && f.samples.length > 0) out.push({ name: f.name, rank, seq, text: exposition([f]) });
  });
  return out;
}

// The line of a packed figure whose labels start at texts[t]: written from
// the texts where the names come in order, once each (as the read gives
// them), else from the label set they make.
function packedLine(name, texts, t, labelCount, value) {
  let set = '';
  for (let i = 0; i < labelCount; i++) {
    const n = texts[t + 2 * i];
    if (i > 0 && !(texts[t + 2 * i - 2] < n)) {
      const labels = {};
      for (let k = 0; k < labelCount; k++) setLabel(labels, texts[t + 2 * k], texts[t + 2 * k + 1]);
      return sampleLine(name, labels, value);
    }
    set += labelText(i === 0, n, texts[t + 2 * i + 1]);
  }
  return lineText(name, set, value);
}

// The texts of the families figureFamilies makes of a collector's figures
// (left packed by unpackCollectors) by `table`, written from the figures
// straight (no figure, sample or family objects between).
function figureTexts({ texts, numbers, t, n, count }, table, rank, out) {
  const describe = describer(table);
  const byName = new Map();
  for (let k = 0; k < count; k++) {
    const key = texts[t];
    const labelCount = numbers[n];
    const value = numbers[n + 1];
    const description = describe(key);
    if (description !== undefined) {
      const [name, help, type] = description;
      let lines = byName.get(name);
      if (lines === undefined) {
        lines = [familyHead(name, help, type)];
        byName.set(name, lines);
      }
      lines.push(packedLine(name, texts, t + 1, labelCount, value));
    }
    t += 1 + 2 * labelCount;
    n += 2;
  }
  let seq = 0;
  for (const [name, lines] of byName) out.push({ name, rank, seq: seq++, text: lines.join('') });
  return out;
}

// The table of a collector whose families are its figures' alone (see
// figureCollector), else undefined.
function figureTableOf(name) {
  return Object.hasOwn(COLLECTOR_FAMILIES, name) ? COLLECTOR_FAMILIES[name].figureTable : undefined;
}

// A collector's texts: straight from its figures where its families are
// only those, else from its families.
function collectorTexts(c, s, options, rank, out) {
  const table = figureTableOf(c.name);
  if (table !== undefined && !Array.isArray(c.figures)) {
    return c.success && !c.noData ? figureTexts(c.figures, table, rank, out) : out;
  }
  return familyTexts(familiesOfCollector(c, s, options), rank, out);
}

// One scrape read in parts: [{ s, texts }], each part's snapshot `s` (the
// first holds the serving process) and the texts of its collectors'
// families, in the order of one read, made as the part came.
async function readPartsAsync(options, chosen) {
  const m = nativeModule();
  const head = nativeHead(options);
  const names = selectedCollectors(options);
  const place = new Map(names.map((name, i) => [name, i]));
  const done = (s) => {
    const texts = [];
    for (const c of s.collectors) collectorTexts(c, s, chosen, place.get(c.name) ?? names.length, texts);
    return { s, texts: texts.sort(inReadOrder) };
  };
  if (!m.readSnapshotAsync) return [done(unpacked(m.readSnapshot([...head, ...names])))];
  const parts = readParts(names, options);
  const read = await Promise.all(parts.map(async (part, i) => {
    // The serving process is read once, by the first part.
    const own = i === 0 ? head : nativeHead(options, false);
    return done(unpacked(await m.readSnapshotAsync([...own, ...part]), (name) => figureTableOf(name) !== undefined));
  }));
  if (parts.length > 1) settleParts(names, read.flatMap(({ s }) => s.collectors));
  return read;
}

// Runs each in read order (inReadOrder) merged into one.
function mergeRuns(runs) {
  const out = [];
  const at = runs.map(() => 0);
  for (;;) {
    let best = -1;
    for (let r = 0; r < runs.length; r++) {
      if (at[r] < runs[r].length && (best < 0 || inReadOrder(runs[r][at[r]], runs[best][at[best]]) < 0)) best = r;
    }
    if (best < 0) return out;
    out.push(runs[best][at[best]++]);
  }
}

// The families' texts of one scrape read in parts, in familiesFrom's order.
async function scrapeTextsAsync(options) {
  const chosen = familyOptions(options);
  const parts = await readPartsAsync(options, chosen);
  const outcomes = parts.flatMap(({ s }) => s.collectors).sort(byName);
  const first = parts[0].s;
  reportFailures({ collectors: outcomes, processError: first.processError }, options);
  const own = [...scrapeFamilies(outcomes), ...(options.processFamilies === false ? [] : processFamilies(first))];
  return mergeRuns([...parts.map(({ texts }) => texts), familyTexts(own, Infinity, []).sort(inReadOrder)]);
}

// The families of one read; a collector that fails leaves out its own
// families only, and its reason goes to options.onCollectorError.
function collect(options = {}) {
  familyOptions(options);
  const s = readSnapshot(options);
  reportFailures(s, options);
  return familiesFrom(s, options);
}

function prometheus(options = {}) {
  return exposition(collect(options));
}

// The text of familiesFrom's families, read in parts side by side: each
// collector's families are made and written as its part comes.
async function prometheusAsync(options = {}) {
  return (await scrapeTextsAsync(options)).map((f) => f.text).join('');
}

// The same text as UTF-8, written once into its buffer (for a server,
// which would turn the string into one anyway).
async function prometheusBufferAsync(options = {}) {
  const texts = await scrapeTextsAsync(options);
  let bytes = 0;
  for (const f of texts) bytes += Buffer.byteLength(f.text);
  const body = Buffer.allocUnsafe(bytes);
  let at = 0;
  for (const f of texts) at += body.write(f.text, at);
  return body;
}

module.exports = {
  unsupportedPlatform, collect, prometheus, prometheusAsync, prometheusBufferAsync, familiesFrom, exposition,
  escapeLabelValue, escapeHelp, readSnapshot, readSnapshotAsync, IGNORED_BLOCK_DEVICE, SECTOR_BYTES, DEFAULT_COLLECTORS,
  collectorNames, selectedCollectors, nativeOptions, collectorFailures,
};
