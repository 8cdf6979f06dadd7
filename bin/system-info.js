#!/usr/bin/env node
'use strict';
// Prints this machine's figures for a person (or as JSON).
const fs = require('fs');
const os = require('os');
const { version } = require('../package.json');
const { readConfigFile } = require('../lib/files');

const TOP_PROCESSES = 8;

class UsageError extends Error {}

// Loaded on first use: `build` must run where no binary loads yet.
const addon = () => require('..');

// ---- text shown to a person -------------------------------------------------

// Names come from the machine's users (process, interface, mount and host
// names, os-release): C0 and C1 controls and DEL are shown escaped, so a name
// cannot move the cursor or rewrite the screen. --json keeps them exact.
function shown(text) {
  return String(text).replace(/[\x00-\x1f\x7f-\x9f]/g, (c) => {
    if (c === '\n') return '\\n';
    if (c === '\r') return '\\r';
    if (c === '\t') return '\\t';
    return `\\x${c.charCodeAt(0).toString(16).padStart(2, '0')}`;
  });
}

// JSON as JSON.stringify writes it, but iteratively (a process tree from a
// fork chain thousands deep exhausts a recursive writer's stack) and with
// DEL and the C1 controls escaped too, so that --json on a terminal cannot
// move the cursor either; JSON.parse gives the exact names back.
function jsonString(text) {
  return JSON.stringify(text).replace(/[\x7f-\x9f]/g, (c) => `\\u00${c.charCodeAt(0).toString(16)}`);
}

function toJson(value, indent = 0) {
  const out = [];
  const newline = (depth) => (indent > 0 ? `\n${' '.repeat(indent * depth)}` : '');
  const colon = indent > 0 ? ': ' : ':';
  const skipped = (v) => v === undefined || typeof v === 'function' || typeof v === 'symbol';
  // Writes a plain value, or opens a container and returns its frame.
  const open = (v, depth) => {
    if (v !== null && typeof v === 'object' && typeof v.toJSON === 'function') v = v.toJSON();
    if (typeof v === 'string') out.push(jsonString(v));
    else if (typeof v === 'number') out.push(Number.isFinite(v) ? String(v) : 'null');
    else if (typeof v === 'boolean') out.push(String(v));
    else if (typeof v === 'bigint') throw new TypeError('Do not know how to serialize a BigInt');
    else if (v === null || skipped(v)) out.push('null');
    else if (Array.isArray(v)) {
      out.push('[');
      return { array: true, values: v, keys: null, at: 0, depth };
    } else {
      out.push('{');
      return { array: false, values: v, keys: Object.keys(v).filter((k) => !skipped(v[k])), at: 0, depth };
    }
    return null;
  };
  const stack = [];
  const top = open(value, 0);
  if (top !== null) stack.push(top);
  while (stack.length > 0) {
    const frame = stack[stack.length - 1];
    const count = frame.array ? frame.values.length : frame.keys.length;
    if (frame.at === count) {
      stack.pop();
      out.push(`${count > 0 ? newline(frame.depth) : ''}${frame.array ? ']' : '}'}`);
      continue;
    }
    out.push(`${frame.at > 0 ? ',' : ''}${newline(frame.depth + 1)}`);
    let v;
    if (frame.array) {
      v = frame.values[frame.at];
    } else {
      const key = frame.keys[frame.at];
      out.push(jsonString(key) + colon);
      v = frame.values[key];
    }
    frame.at++;
    const inner = open(v, frame.depth + 1);
    if (inner !== null) stack.push(inner);
  }
  return out.join('');
}

// Our own colour codes are the only escape sequences left in a line.
const STYLE_CODE = /\x1b\[[0-9;]*m/g;
const visibleLength = (line) => line.replace(STYLE_CODE, '').length;

// Cuts a line to `width` visible characters, ending it with an ellipsis.
function fit(line, width) {
  if (visibleLength(line) <= width) return line;
  let out = '';
  let seen = 0;
  let styled = false;
  for (let i = 0; i < line.length && seen < width - 1;) {
    STYLE_CODE.lastIndex = i;
    const code = line[i] === '\x1b' ? STYLE_CODE.exec(line) : null;
    if (code && code.index === i) {
      out += code[0];
      styled = code[0] !== '\x1b[0m';
      i += code[0].length;
    } else {
      out += line[i++];
      seen++;
    }
  }
  return `${out}…${styled ? '\x1b[0m' : ''}`;
}

// FORCE_COLOR as Node reads it: set, it forces colour even into a pipe, unless
// it is 0 or false, which turn colour off; else a non-empty NO_COLOR turns it
// off, and only a terminal gets colour.
function useColour(stream, env = process.env) {
  if ('FORCE_COLOR' in env) return !['0', 'false'].includes(String(env.FORCE_COLOR).toLowerCase());
  return canDrawOn(stream, env) && !('NO_COLOR' in env && env.NO_COLOR !== '');
}

// A terminal that takes escape sequences: TERM=dumb says it takes none (no
// colour, no cursor movement, no alternate screen).
function canDrawOn(stream, env = process.env) {
  return Boolean(stream.isTTY) && env.TERM !== 'dumb';
}

function screenWidth(stream) {
  if (stream.isTTY && stream.columns > 0) return stream.columns;
  const columns = Number(process.env.COLUMNS);
  return Number.isInteger(columns) && columns >= 40 ? columns : 80;
}

function makeStyle(colour, width) {
  const wrap = (code) => (text) => (colour ? `\x1b[${code}m${text}\x1b[0m` : String(text));
  return { width, bold: wrap('1'), dim: wrap('2'), green: wrap('32'), yellow: wrap('33'), red: wrap('31') };
}

function bar(percent, style, width = 20) {
  const p = Math.max(0, Math.min(100, Number(percent) || 0));
  const filled = Math.round((p / 100) * width);
  const text = '#'.repeat(filled) + '.'.repeat(width - filled);
  const paint = p >= 90 ? style.red : p >= 70 ? style.yellow : style.green;
  return `[${paint(text)}] ${p.toFixed(p < 10 && p % 1 !== 0 ? 1 : 0).padStart(3)} %`;
}

// One rule for every amount: the largest binary unit that keeps the number at
// 1 or more, with three significant digits (0.07 MiB is "71.7 KiB").
const UNITS = ['B', 'KiB', 'MiB', 'GiB', 'TiB', 'PiB', 'EiB'];
function size(value, unit) {
  let bytes = Number(value) * 1024 ** UNITS.indexOf(unit);
  if (!(bytes > 0)) return '0 B';
  let u = 0;
  while (bytes >= 1024 && u < UNITS.length - 1) {
    bytes /= 1024;
    u++;
  }
  // Rounding may carry into the next unit (1023.9 KiB shows as 1.00 MiB).
  if (Number(bytes.toPrecision(3)) >= 1024 && u < UNITS.length - 1) {
    bytes /= 1024;
    u++;
  }
  const digits = u === 0 || bytes >= 100 ? 0 : bytes >= 10 ? 1 : 2;
  return `${bytes.toFixed(digits)} ${UNITS[u]}`;
}
const rate = (kib) => `${size(kib, 'KiB')}/s`;

function duration(seconds) {
  const d = Math.floor(seconds / 86400);
  const h = Math.floor((seconds % 86400) / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  if (d > 0) return `${d} d ${h} h ${m} min`;
  if (h > 0) return `${h} h ${m} min`;
  if (m > 0) return `${m} min ${seconds % 60} s`;
  return `${seconds} s`;
}

// The distribution as os-release(5) names it, which the module does not
// report: PRETTY_NAME, else NAME and VERSION_ID. Windows has no such file:
// there "/etc/os-release" is a path on the current folder's drive (Wine's
// Z: is the Linux root), so the module's host record alone names the system.
function distribution() {
  if (process.platform === 'win32') return null;
  for (const file of ['/etc/os-release', '/usr/lib/os-release']) {
    let text;
    try {
      text = readConfigFile(file);
    } catch {
      continue;
    }
    if (text === null) continue;
    const fields = {};
    for (const line of text.split('\n')) {
      const m = /^([A-Z0-9_]+)=(.*)$/.exec(line.trim());
      if (!m) continue;
      let value = m[2];
      const quote = value[0];
      if ((quote === '"' || quote === "'") && value.length >= 2 && value.endsWith(quote)) {
        value = value.slice(1, -1);
        if (quote === '"') value = value.replace(/\\(.)/g, '$1');
      }
      fields[m[1]] = value;
    }
    return fields.PRETTY_NAME || [fields.NAME, fields.VERSION_ID].filter(Boolean).join(' ') || null;
  }
  return null;
}

// ---- the sections -----------------------------------------------------------

// Joins groups of figures with `gap`, starting a new line (indented by
// `indent`) where the next group would pass `room` columns, so that figures
// move down instead of being cut.
function flow(groups, room, { indent = '', gap = '  ' } = {}) {
  const out = [];
  let line = '';
  for (const group of groups) {
    if (line !== '' && visibleLength(line) + gap.length + visibleLength(group) > room) {
      out.push(line);
      line = indent + group;
    } else {
      line = line === '' ? group : `${line}${gap}${group}`;
    }
  }
  if (line !== '') out.push(line);
  return out;
}

function section(title, lines, style) {
  const pad = ' '.repeat(11);
  return lines
    .map((line, i) => fit((i === 0 ? style.bold(title.padEnd(11)) : pad) + line, style.width))
    .join('\n');
}

function renderHost(h, style) {
  const system = distribution() ?? `${h.osName} ${h.osVersion}`;
  return section('Host', [
    `${shown(h.hostName)}: ${shown(system)} ${shown(h.arch)}`,
    `kernel ${shown(h.osName)} ${shown(os.release())}, time zone ${shown(h.timeZone)}`,
    `booted ${h.bootTime.toISOString()}, up ${duration(h.uptime)}`,
  ], style);
}

function renderCpu(c, style) {
  const lines = [
    ...flow([`${c.modelName ? shown(c.modelName) : 'unknown processor'}:`,
      `${c.physicalCores} cores, ${c.logicalCores} logical,`,
      c.frequency > 0 ? `${c.frequency.toFixed(2)} GHz` : 'frequency unknown'], style.width - 11, { gap: ' ' }),
    `usage ${bar(c.usage ?? 0, style)}`,
  ];
  if (c.temperature !== undefined) lines.push(`temperature ${c.temperature.toFixed(1)} °C`);
  return section('Processor', lines, style);
}

function renderMemory(m, style) {
  const lines = flow([`${bar(m.usage, style, 10)}  ${size(m.used, 'MiB')} of ${size(m.total, 'MiB')} used,`,
    `${size(m.free, 'MiB')} free`], style.width - 11, { gap: ' ' });
  lines.push(m.swapTotal === undefined
    ? 'swap: none'
    : `swap ${bar(m.swapUsage, style, 10)}  ${size(m.swapUsed, 'MiB')} of ${size(m.swapTotal, 'MiB')} used`);
  return section('Memory', lines, style);
}

function renderDisk(d, style) {
  const mounts = d.disks.map((x) => shown(x.mount));
  const width = Math.min(20, Math.max(5, ...mounts.map((m) => m.length)));
  const lines = d.disks.map((x, i) =>
    `${fit(mounts[i], width).padEnd(width)}  ${bar(x.usage, style, 10)}  ` +
    `${size(x.usedSpace, 'GiB')} of ${size(x.totalSpace, 'GiB')}  ${style.dim(shown(x.name))}`);
  if (lines.length === 0) lines.push('no volumes');
  lines.push(`all volumes ${size(d.totalUsedSpace, 'GiB')} of ${size(d.totalSpace, 'GiB')} used ` +
    `(${d.totalUsage.toFixed(1)} %)`);
  lines.push(`read ${size(d.readSpeed, 'KiB')}, written ${size(d.writeSpeed, 'KiB')} in the sampling window`);
  return section('Disks', lines, style);
}

// As many addresses as fit in `room` columns, then "+N more".
function addressList(ipInfo, room) {
  const all = ipInfo.map((ip) => `${ip.ipAddress}/${ip.netmask}`);
  if (all.length === 0) return 'no address';
  const shownList = [];
  for (let i = 0; i < all.length; i++) {
    const rest = all.length - i - 1;
    const tail = rest > 0 ? ` +${rest} more`.length : 0;
    const next = [...shownList, all[i]].join(' ').length;
    if (next + tail > room && shownList.length > 0) break;
    shownList.push(all[i]);
  }
  const more = all.length - shownList.length;
  return shownList.join(' ') + (more > 0 ? ` +${more} more` : '');
}

function renderNetwork({ networks, currentNetwork }, style, { addresses: withAddresses } = FULL_ROOM) {
  const lines = [];
  const room = style.width - 11;
  for (const n of networks) {
    const mark = n.name === currentNetwork.name ? style.green('*') : ' ';
    const hidden = withAddresses ? 0 : n.ipInfo.length + (n.macAddr ? 1 : 0);
    lines.push(...flow([`${mark}${shown(n.name)}`, `up ${rate(n.upload)}  down ${rate(n.download)}`,
      `sent ${size(n.totalUpload, 'MiB')}  received ${size(n.totalDownload, 'MiB')}`,
      ...(hidden > 0 ? [style.dim(`+${hidden} more`)] : [])], room, { indent: ' ' }));
    if (!withAddresses) continue;
    const mac = n.macAddr ? [style.dim(n.macAddr)] : [];
    const addresses = ` ${addressList(n.ipInfo, room - 1 - (n.macAddr ? n.macAddr.length + 2 : 0))}`;
    lines.push(...flow([addresses, ...mac], room, { indent: ' ' }));
  }
  if (lines.length === 0) lines.push('no interfaces');
  lines.push(`current: ${shown(currentNetwork.name)}`);
  return section('Network', lines, style);
}

// Where the process tree starts: init on Linux; on Windows the System Idle
// Process, the root of Task Manager's tree (Wine has none).
const ROOT_PID = process.platform === 'win32' ? 0 : 1;

// The processes using the most memory, from the tree below ROOT_PID.
function topProcesses(root) {
  // No such root: nothing to list, said so, rather than a made-up entry.
  if (root.name === 'Unknown' && root.startTime === 0) return { count: 0, resident: 0, top: [], missing: root.pid };
  const all = [];
  for (const stack = [root]; stack.length > 0;) {
    const p = stack.pop();
    const { subList, ...own } = p;
    all.push(own);
    if (subList) for (const child of subList) stack.push(child);
  }
  all.sort((a, b) => b.usedMemory - a.usedMemory || a.pid - b.pid);
  const resident = all.reduce((sum, p) => sum + p.usedMemory, 0);
  return { count: all.length, resident, top: all.slice(0, TOP_PROCESSES), root: root.pid };
}

// Elapsed time as ps shows it: [[days-]hours:]minutes:seconds.
function elapsed(seconds) {
  const two = (n) => String(n).padStart(2, '0');
  const d = Math.floor(seconds / 86400);
  const h = Math.floor((seconds % 86400) / 3600);
  const clock = `${two(Math.floor((seconds % 3600) / 60))}:${two(seconds % 60)}`;
  if (d > 0) return `${d}-${two(h)}:${clock}`;
  return h > 0 ? `${two(h)}:${clock}` : clock;
}

function renderProcesses({ count, resident, top, missing, root }, style, room = FULL_ROOM) {
  if (missing !== undefined) return section('Processes', [`no process ${missing} to list the processes below`], style);
  const rows = top.slice(0, room.processes);
  const lines = rows.length === 0 ? [] : [style.dim(`${'PID'.padStart(8)}  ${'MEMORY'.padStart(9)}  ` +
    `${'%MEM'.padStart(5)}  ${'ELAPSED'.padStart(11)}  NAME`)];
  for (const p of rows) {
    const share = p.memoryUsage !== undefined ? p.memoryUsage.toFixed(1) : '-';
    lines.push(`${String(p.pid).padStart(8)}  ${size(p.usedMemory, 'MiB').padStart(9)}  ${share.padStart(5)}  ` +
      `${elapsed(p.runTime).padStart(11)}  ${shown(p.name)}`);
  }
  // What is counted: the tree below the root (on Linux the kernel's threads
  // are below pid 2, so ps -e counts more).
  const more = top.length - rows.length;
  lines.push(...flow([...(more > 0 ? [`+${more} more;`] : []),
    `${count} ${count === 1 ? 'process' : 'processes'} in the tree of pid ${root},`,
    `${size(resident, 'MiB')} resident in all`], style.width - 11, { gap: ' ' }));
  return section('Processes', lines, style);
}

function renderGpu(g, style) {
  return section('Graphics', [g === null
    ? 'no display adapter'
    : `${shown(g.model)}${g.memoryTotal !== undefined ? `, ${size(g.memoryTotal, 'MiB')} video memory` : ''}`], style);
}

// How much of the shrinkable lists a screen shows: all of them, unless the
// watch screen must fit a smaller terminal.
const FULL_ROOM = { processes: TOP_PROCESSES, addresses: true };

// Per section: what it collects, the getAllSystemInfo() keys that hold the
// same figures (none: collected beside the snapshot), how it renders, and
// its --json form (default: the collected objects as they are).
const SECTIONS = [
  { name: 'host', collect: () => addon().getHostInfo(), snapshot: ['host'], render: renderHost },
  { name: 'cpu', collect: () => addon().getCpuInfo(), snapshot: ['cpu'], render: renderCpu },
  { name: 'memory', collect: () => addon().getMemoryInfo(), snapshot: ['memory'], render: renderMemory },
  { name: 'disk', collect: () => addon().getDiskInfo(), snapshot: ['disk'], render: renderDisk },
  {
    name: 'network',
    collect: () => ({ networks: addon().getNetworkInfo(), currentNetwork: addon().getCurrentNetwork() }),
    snapshot: ['networks', 'currentNetwork'],
    render: renderNetwork,
  },
  {
    name: 'processes',
    collect: () => topProcesses(addon().getProcessInfo(ROOT_PID)),
    snapshot: null,
    render: renderProcesses,
    json: (data) => data.top,
  },
  { name: 'gpu', collect: () => addon().getGpuInfo(), snapshot: ['gpu'], render: renderGpu },
];
const byName = new Map(SECTIONS.map((s) => [s.name, s]));
byName.set('process', byName.get('processes'));

function fromSnapshot(all, keys) {
  if (keys.length === 1) return all[keys[0]];
  return Object.fromEntries(keys.map((key) => [key, all[key]]));
}

const USAGE = `Usage: system-info [section] [--json] [--watch [seconds]]
       system-info tree [pid] [--json]
       system-info serve [--web.listen-address HOST:PORT] [--web.config.file FILE] [OPTION]...
       system-info build

Prints what this machine is and what it is doing.

Sections: ${SECTIONS.map((s) => s.name).join(', ')} (default: all of them)
  processes          the ${TOP_PROCESSES} processes using the most memory
  tree [pid]         the process tree below pid (default ${ROOT_PID}), like pstree
  serve              answer GET /metrics for Prometheus (default 127.0.0.1:9464), with the
                     node exporter's flags; a page at / charts the machine
  build              build the add-on from source here, where no prebuilt binary fits
                     (needs CMake, make and a C++17 compiler)

Options:
  --json             the module's objects as JSON (one object per line with --watch)
  --watch [seconds]  refresh every few seconds (default 2, from 0.5 to 86400) until Ctrl-C
  -h, --help         this text
  -v, --version      the version`;

// The build's own help; the install commands are the loader's, which names
// them where no binary loads.
function buildUsage() {
  const { INSTALL_COMMANDS } = require('../lib/load');
  return `Usage: system-info build

Builds the add-on from source into the package's build/ folder, which
require('system_info_node') then loads before any prebuilt binary: for
machines no prebuilt binary fits (musl, glibc older than 2.28, other
architectures). Needs CMake, make and a C++17 compiler:
${Object.entries(INSTALL_COMMANDS).map(([system, command]) => `  ${`${system}:`.padEnd(15)}${command}`).join('\n')}`;
}

// ---- arguments ----------------------------------------------------------------

function watchSeconds(text) {
  const seconds = /^\s*$/.test(text) ? NaN : Number(text);
  if (!Number.isFinite(seconds) || seconds < 0.5 || seconds > 86400) {
    throw new UsageError(`--watch takes a number of seconds from 0.5 to 86400, not '${shown(text)}'`);
  }
  return seconds;
}

function parseArgs(argv) {
  const opts = { section: null, tree: false, pid: ROOT_PID, json: false, watch: null };
  const isWord = (arg) => arg === 'tree' || byName.has(arg) || /^--?[a-z]/i.test(arg);
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '-h' || arg === '--help') return { help: true };
    if (arg === '-v' || arg === '--version') return { version: true };
    if (arg === '--json') {
      opts.json = true;
    } else if (arg === '--watch') {
      // The next argument is the interval unless it is a section or an option.
      opts.watch = i + 1 < argv.length && !isWord(argv[i + 1]) ? watchSeconds(argv[++i]) : 2;
    } else if (arg.startsWith('--watch=')) {
      opts.watch = watchSeconds(arg.slice(8));
    } else if (arg.startsWith('-')) {
      throw new UsageError(`unknown option '${shown(arg)}'`);
    } else if (opts.section !== null || opts.tree) {
      if (opts.tree && /^\d+$/.test(arg) && opts.pidGiven !== true) {
        opts.pid = Number(arg);
        opts.pidGiven = true;
        if (opts.pid > 0xffffffff) throw new UsageError(`'${arg}' is not a process id`);
      } else {
        throw new UsageError(`unexpected argument '${shown(arg)}'`);
      }
    } else if (arg === 'tree') {
      opts.tree = true;
    } else if (byName.has(arg)) {
      opts.section = byName.get(arg);
    } else {
      throw new UsageError(`unknown section '${shown(arg)}' (sections: ${SECTIONS.map((s) => s.name).join(', ')}, tree)`);
    }
  }
  return opts;
}

// ---- output -------------------------------------------------------------------

class NoProcess extends Error {}

function treeLines(root) {
  // Iterative, so a deep fork chain cannot exhaust the stack.
  const out = [];
  const stack = [{ p: root, prefix: '', last: true, top: true }];
  while (stack.length > 0) {
    const { p, prefix, last, top } = stack.pop();
    const label = `${shown(p.name)}(${p.pid})`;
    out.push(top ? label : `${prefix}${last ? '└─ ' : '├─ '}${label}`);
    const next = top ? '' : prefix + (last ? '   ' : '│  ');
    const children = p.subList || [];
    for (let i = children.length - 1; i >= 0; i--) {
      stack.push({ p: children[i], prefix: next, last: i === children.length - 1, top: false });
    }
  }
  return out;
}

// What one refresh shows: the text for a person, or the object for --json.
function take(opts) {
  if (opts.tree) {
    const root = addon().getProcessInfo(opts.pid);
    if (root.name === 'Unknown' && root.startTime === 0) throw new NoProcess(`no process ${opts.pid}`);
    return { json: root, render: () => treeLines(root) };
  }
  if (opts.section !== null) {
    const s = opts.section;
    const data = s.collect();
    return { json: s.json ? s.json(data) : data, render: (style, room) => s.render(data, style, room).split('\n') };
  }
  const all = addon().getAllSystemInfo();
  const parts = SECTIONS.map((s) => [s, s.snapshot ? fromSnapshot(all, s.snapshot) : s.collect()]);
  return {
    json: all,
    render: (style, room, gap = true) => parts.map(([s, data]) => s.render(data, style, room))
      .join(gap ? '\n\n' : '\n').split('\n'),
  };
}

// The lines of one screen that fit `rows` rows. The process list gives way
// first, but only down to the top few; then the address lists go, then the
// blank lines between sections; then the rest of the process list; what still
// does not fit is cut, saying how much.
const FEWEST_PROCESSES = 3;
function fitRows(shot, style, rows) {
  const levels = [
    { room: FULL_ROOM, gap: true },
    { room: { ...FULL_ROOM, addresses: false }, gap: true },
    { room: { ...FULL_ROOM, addresses: false }, gap: false },
  ];
  const attempt = (level, processes) => shot.render(style, { ...level.room, processes }, level.gap);
  let lines;
  for (const level of levels) {
    for (let n = TOP_PROCESSES; n >= FEWEST_PROCESSES; n--) {
      lines = attempt(level, n);
      if (lines.length <= rows) return lines;
    }
  }
  const tightest = levels[levels.length - 1];
  for (let n = FEWEST_PROCESSES - 1; n >= 0; n--) {
    lines = attempt(tightest, n);
    if (lines.length <= rows) return lines;
  }
  const kept = lines.slice(0, Math.max(0, rows - 1));
  return [...kept, fit(style.dim(`+${lines.length - kept.length} more lines`), style.width)];
}

function errorLine(error) {
  const code = error && error.code ? `${error.code}: ` : '';
  return `system-info: ${code}${error && error.message !== undefined ? error.message : String(error)}\n`;
}

function main(argv) {
  // Subcommands that take their own arguments are dispatched here, before the
  // screen's options are parsed.
  if (argv[0] === 'serve') return require('../lib/serve').main(argv.slice(1));
  if (argv[0] === 'build') {
    if (argv.length === 2 && (argv[1] === '-h' || argv[1] === '--help')) {
      process.stdout.write(`${buildUsage()}\n`);
      return 0;
    }
    if (argv.length > 1) {
      process.stderr.write(`system-info: build takes no arguments, not '${shown(argv[1])}' (try --help)\n`);
      return 2;
    }
    const status = require('../scripts/build').main([]);
    if (status === 0) process.stderr.write('system_info_node: built; require(\'system_info_node\') loads this build\n');
    return status;
  }
  let opts;
  try {
    opts = parseArgs(argv);
  } catch (error) {
    if (!(error instanceof UsageError)) throw error;
    process.stderr.write(`system-info: ${error.message} (try --help)\n`);
    return 2;
  }
  if (opts.help) {
    process.stdout.write(`${USAGE}\n`);
    return 0;
  }
  if (opts.version) {
    process.stdout.write(`${version}\n`);
    return 0;
  }
  const out = process.stdout;
  const colour = useColour(out);
  const style = makeStyle(colour, screenWidth(out));
  // --json: pretty-printed once, one object per line when watching.
  const indent = opts.watch === null ? 2 : 0;
  const show = (shot) => (opts.json ? toJson(shot.json, indent) : shot.render(style).join('\n'));
  if (opts.watch === null) {
    out.write(`${show(take(opts))}\n`);
    return 0;
  }
  // Only the human screen on a terminal redraws in place; --json writes one
  // object per line, and a pipe gets screens separated by a blank line.
  const redraw = canDrawOn(out) && !opts.json;
  let onScreen = false;
  const restore = () => {
    // The cursor back, and the terminal's own screen with its scrollback.
    if (onScreen) out.write('\x1b[?25h\x1b[?1049l');
    onScreen = false;
  };
  exitHooks.push(restore);
  const stop = () => {
    restore();
    process.exit(0);
  };
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
  process.on('SIGHUP', stop);
  // Ctrl-\ ends the process as it would without us (with a core), Ctrl-Z
  // stops it: the terminal is given back first either way, and on SIGCONT
  // the screen is taken again and redrawn, as top does.
  process.on('SIGQUIT', () => {
    restore();
    process.removeAllListeners('SIGQUIT');
    process.kill(process.pid, 'SIGQUIT');
  });
  process.on('SIGTSTP', () => {
    restore();
    process.kill(process.pid, 'SIGSTOP');
  });
  // On a terminal the screen is drawn on the alternate screen (as top and less
  // do), sized to the terminal at each draw and never past its last row, so
  // the scrollback does not grow; a resize redraws at once.
  let last = null;
  const draw = (shot) => {
    const screen = makeStyle(colour, screenWidth(out));
    const rows = out.rows > 0 ? out.rows : 24;
    const lines = fitRows(shot, screen, rows).map((line) => `${line}\x1b[K`);
    out.write(`\x1b[H${lines.join('\n')}\x1b[J`);
  };
  const takeScreen = () => {
    out.write('\x1b[?1049h\x1b[?25l');
    onScreen = true;
  };
  if (redraw) {
    takeScreen();
    out.on('resize', () => {
      if (last !== null) draw(last);
    });
    process.on('SIGCONT', () => {
      if (onScreen) return;
      takeScreen();
      if (last !== null) draw(last);
    });
  }
  const tick = () => {
    try {
      const shot = take(opts);
      if (redraw) {
        last = shot;
        draw(shot);
      } else {
        const text = show(shot);
        out.write(opts.json ? `${text}\n` : `${text}\n\n`);
      }
    } catch (error) {
      fail(error);
      return;
    }
    setTimeout(tick, opts.watch * 1000);
  };
  tick();
  return null;
}

// Run before any exit: give the terminal back as it was.
const exitHooks = [];
function cleanUp() {
  while (exitHooks.length > 0) {
    try {
      exitHooks.pop()();
    } catch {
      // The terminal may be gone; nothing more can be given back.
    }
  }
}

function fail(error) {
  cleanUp();
  process.stderr.write(errorLine(error));
  process.exit(1);
}

// A reader that closed the pipe (`| head`) has what it wanted: end quietly,
// as cat and ps do.
process.stdout.on('error', (error) => {
  if (error.code === 'EPIPE') {
    exitHooks.length = 0;
    process.exit(0);
  }
  fail(error);
});
process.on('uncaughtException', fail);

try {
  const code = main(process.argv.slice(2));
  if (code !== null) process.exitCode = code;
} catch (error) {
  cleanUp();
  process.stderr.write(errorLine(error));
  process.exitCode = 1;
}
