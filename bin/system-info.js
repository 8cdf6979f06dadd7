#!/usr/bin/env node
'use strict';
// Prints this machine's figures for a person (or as JSON).
const info = require('..');
const { version } = require('../package.json');

const SECTIONS = ['host', 'cpu', 'memory', 'disk', 'network', 'process', 'gpu'];
const USAGE = `Usage: system-info [section] [--json] [--watch [seconds]]
       system-info tree [pid] [--json]
       system-info serve [--listen HOST:PORT]

Prints what this machine is and what it is doing.

Sections: ${SECTIONS.join(', ')} (default: all of them)
  tree [pid]         the process tree below pid (default 1), like pstree
  serve              answer GET /metrics for Prometheus (default 127.0.0.1:9464)

Options:
  --json             the module's objects, pretty-printed
  --watch [seconds]  refresh in place every few seconds (default 2) until Ctrl-C
  -h, --help         this text
  -v, --version      the version`;

class UsageError extends Error {}

function parseArgs(argv) {
  const opts = { section: null, tree: false, pid: 1, json: false, watch: null };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '-h' || arg === '--help') return { help: true };
    if (arg === '-v' || arg === '--version') return { version: true };
    if (arg === '--json') {
      opts.json = true;
    } else if (arg === '--watch' || arg.startsWith('--watch=')) {
      let text = arg.startsWith('--watch=') ? arg.slice(8) : null;
      if (text === null && i + 1 < argv.length && /^\d/.test(argv[i + 1])) text = argv[++i];
      const seconds = text === null ? 2 : Number(text);
      if (!Number.isFinite(seconds) || seconds < 0.5 || seconds > 86400) {
        throw new UsageError(`--watch takes a number of seconds from 0.5 to 86400, not '${text}'`);
      }
      opts.watch = seconds;
    } else if (arg.startsWith('-')) {
      throw new UsageError(`unknown option '${arg}'`);
    } else if (opts.section !== null || opts.tree) {
      if (opts.tree && /^\d+$/.test(arg) && opts.pidGiven !== true) {
        opts.pid = Number(arg);
        opts.pidGiven = true;
        if (opts.pid > 0xffffffff) throw new UsageError(`'${arg}' is not a process id`);
      } else {
        throw new UsageError(`unexpected argument '${arg}'`);
      }
    } else if (arg === 'tree') {
      opts.tree = true;
    } else if (SECTIONS.includes(arg)) {
      opts.section = arg;
    } else {
      throw new UsageError(`unknown section '${arg}' (sections: ${SECTIONS.join(', ')}, tree)`);
    }
  }
  return opts;
}

function useColour(stream) {
  return Boolean(stream.isTTY) && !('NO_COLOR' in process.env && process.env.NO_COLOR !== '');
}

function makeStyle(colour) {
  const wrap = (code) => (text) => (colour ? `\x1b[${code}m${text}\x1b[0m` : String(text));
  return { bold: wrap('1'), dim: wrap('2'), green: wrap('32'), yellow: wrap('33'), red: wrap('31') };
}

function bar(percent, style, width = 20) {
  const p = Math.max(0, Math.min(100, Number(percent) || 0));
  const filled = Math.round((p / 100) * width);
  const text = '#'.repeat(filled) + '.'.repeat(width - filled);
  const paint = p >= 90 ? style.red : p >= 70 ? style.yellow : style.green;
  return `[${paint(text)}] ${p.toFixed(p < 10 && p % 1 !== 0 ? 1 : 0).padStart(3)} %`;
}

function mib(value) {
  if (value >= 1024 * 1024) return `${(value / 1024 / 1024).toFixed(1)} TiB`;
  if (value >= 1024) return `${(value / 1024).toFixed(1)} GiB`;
  return `${value} MiB`;
}

function gib(value) {
  return value >= 1024 ? `${(value / 1024).toFixed(1)} TiB` : `${value} GiB`;
}

function duration(seconds) {
  const d = Math.floor(seconds / 86400);
  const h = Math.floor((seconds % 86400) / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  if (d > 0) return `${d} d ${h} h ${m} min`;
  if (h > 0) return `${h} h ${m} min`;
  if (m > 0) return `${m} min ${seconds % 60} s`;
  return `${seconds} s`;
}

function rate(kib) {
  return kib >= 1024 ? `${(kib / 1024).toFixed(2)} MiB/s` : `${kib.toFixed(2)} KiB/s`;
}

function countProcesses(p) {
  return 1 + (p.subList || []).reduce((n, child) => n + countProcesses(child), 0);
}

function section(title, lines, style) {
  const pad = ' '.repeat(11);
  return lines.map((line, i) => (i === 0 ? style.bold(title.padEnd(11)) : pad) + line).join('\n');
}

const render = {
  host(h, style) {
    return section('Host', [
      `${h.hostName}: ${h.osName} ${h.osVersion} (${h.osType}, ${h.arch})`,
      `time zone ${h.timeZone}, booted ${h.bootTime.toISOString()}, up ${duration(h.uptime)}`,
    ], style);
  },
  cpu(c, style) {
    const lines = [
      `${c.modelName || 'unknown processor'}: ${c.physicalCores} cores, ${c.logicalCores} logical, ` +
        `${c.frequency > 0 ? `${c.frequency.toFixed(2)} GHz` : 'frequency unknown'}`,
      `load ${bar(c.usage ?? 0, style)}`,
    ];
    if (c.temperature !== undefined) lines.push(`temperature ${c.temperature.toFixed(1)} °C`);
    return section('Processor', lines, style);
  },
  memory(m, style) {
    const lines = [`${bar(m.usage, style)}  ${mib(m.used)} of ${mib(m.total)} used, ${mib(m.free)} free`];
    lines.push(m.swapTotal === undefined
      ? 'swap: none'
      : `swap ${bar(m.swapUsage, style)}  ${mib(m.swapUsed)} of ${mib(m.swapTotal)} used, ${mib(m.swapFree)} free`);
    return section('Memory', lines, style);
  },
  disk(d, style) {
    const width = Math.max(5, ...d.disks.map((x) => x.mount.length));
    const lines = d.disks.map((x) =>
      `${x.mount.padEnd(width)}  ${bar(x.usage, style)}  ${gib(x.usedSpace)} of ${gib(x.totalSpace)} used  ${style.dim(x.name)}`);
    if (lines.length === 0) lines.push('no volumes');
    lines.push(`all volumes ${gib(d.totalUsedSpace)} of ${gib(d.totalSpace)} used (${d.totalUsage.toFixed(1)} %); ` +
      `read ${d.readSpeed} KiB, written ${d.writeSpeed} KiB in the sampling window`);
    return section('Disks', lines, style);
  },
  network([all, current], style) {
    const lines = all.map((n) => {
      const addresses = n.ipInfo.map((ip) => `${ip.ipAddress}/${ip.netmask}`).join(' ') || 'no address';
      const mark = n.name === current.name ? style.green('*') : ' ';
      return `${mark}${n.name}  ${addresses}  up ${rate(n.upload)} down ${rate(n.download)}, ` +
        `sent ${mib(n.totalUpload)} received ${mib(n.totalDownload)}  ${style.dim(n.macAddr)}`;
    });
    if (lines.length === 0) lines.push('no interfaces');
    lines.push(`current: ${current.name}`);
    return section('Network', lines, style);
  },
  process(p, style) {
    const children = p.subList ? p.subList.length : 0;
    return section('Process', [
      `${p.name} (pid ${p.pid}), ${p.usedMemory.toFixed(1)} MiB resident` +
        `${p.memoryUsage !== undefined ? ` (${p.memoryUsage.toFixed(2)} % of memory)` : ''}, running ${duration(p.runTime)}`,
      `${children} ${children === 1 ? 'child' : 'children'}, ${countProcesses(p) - 1} descendants`,
    ], style);
  },
  gpu(g, style) {
    return section('Graphics', [g === null
      ? 'no display adapter'
      : `${g.model}${g.memoryTotal !== undefined ? `, ${g.memoryTotal} MB video memory` : ''}`], style);
  },
};

function collect(name) {
  switch (name) {
    case 'host': return info.getHostInfo();
    case 'cpu': return info.getCpuInfo();
    case 'memory': return info.getMemoryInfo();
    case 'disk': return info.getDiskInfo();
    case 'network': return [info.getNetworkInfo(), info.getCurrentNetwork()];
    case 'process': return info.getCurrentProcessInfo();
    case 'gpu': return info.getGpuInfo();
    default: throw new Error(`no section ${name}`);
  }
}

function treeLines(p, prefix, last, root, out) {
  const label = `${p.name}(${p.pid})`;
  out.push(root ? label : `${prefix}${last ? '└─ ' : '├─ '}${label}`);
  const next = root ? '' : prefix + (last ? '   ' : '│  ');
  const children = p.subList || [];
  children.forEach((child, i) => treeLines(child, next, i === children.length - 1, false, out));
  return out;
}

function screen(opts, style) {
  if (opts.tree) {
    const root = info.getProcessInfo(opts.pid);
    if (opts.json) return JSON.stringify(root, null, 2);
    if (root.name === 'Unknown' && root.startTime === 0) return `no process ${opts.pid}`;
    return treeLines(root, '', true, true, []).join('\n');
  }
  if (opts.section !== null) {
    const data = collect(opts.section);
    if (opts.json) {
      return JSON.stringify(opts.section === 'network' ? { networks: data[0], currentNetwork: data[1] } : data, null, 2);
    }
    return render[opts.section](data, style);
  }
  const all = info.getAllSystemInfo();
  if (opts.json) return JSON.stringify(all, null, 2);
  return [
    render.host(all.host, style),
    render.cpu(all.cpu, style),
    render.memory(all.memory, style),
    render.disk(all.disk, style),
    render.network([all.networks, all.currentNetwork], style),
    render.process(all.currentProcess, style),
    render.gpu(all.gpu, style),
  ].join('\n\n');
}

function main(argv) {
  if (argv[0] === 'serve') return require('../lib/serve').main(argv.slice(1));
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
  const style = makeStyle(useColour(process.stdout));
  if (opts.watch === null) {
    process.stdout.write(`${screen(opts, style)}\n`);
    return 0;
  }
  const tty = Boolean(process.stdout.isTTY);
  const stop = () => {
    if (tty) process.stdout.write('\x1b[?25h');
    process.exit(0);
  };
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
  if (tty) process.stdout.write('\x1b[?25l');
  const tick = () => {
    const text = screen(opts, style);
    process.stdout.write(tty ? `\x1b[H\x1b[2J${text}\n` : `${text}\n\n`);
    setTimeout(tick, opts.watch * 1000);
  };
  tick();
  return null;
}

try {
  const code = main(process.argv.slice(2));
  if (code !== null) process.exitCode = code;
} catch (error) {
  process.stderr.write(`system-info: ${error.code ? `${error.code}: ` : ''}${error.message}\n`);
  process.exitCode = 1;
}
