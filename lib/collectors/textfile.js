'use strict';
// textfile: the *.prom files of --collector.textfile.directory merged into
// the scrape, as the node exporter does: a file that cannot be read or parsed
// (or that carries client-side timestamps) is left out whole and sets
// node_textfile_scrape_error to 1; the others are served with their
// modification times. A family in several files is one family; a file's
// family whose help or type differs from an earlier file's, and a series
// already given, are left out (the exporter's gatherer drops them).
const { family, labelObject } = require('./common');

const METRIC_NAME = /^[a-zA-Z_:][a-zA-Z0-9_:]*$/;
const LABEL_NAME = /^[a-zA-Z_][a-zA-Z0-9_]*$/;
const TYPES = new Set(['counter', 'gauge', 'histogram', 'summary', 'untyped']);
const SUFFIXES = { histogram: ['_bucket', '_sum', '_count'], summary: ['_sum', '_count'] };

// A file's fault, which the collector counts and goes on: thrown for every
// malformed file of every scrape, it keeps no stack (capturing one costs
// more than parsing a small file).
class ParseError extends Error {
  constructor(message) {
    const limit = Error.stackTraceLimit;
    Error.stackTraceLimit = 0;
    super(message);
    Error.stackTraceLimit = limit;
  }
}

function unescape(text, help) {
  return text.replace(/\\(.)/g, (whole, c) => {
    if (c === 'n') return '\n';
    if (c === '\\') return '\\';
    if (c === '"' && !help) return '"';
    return whole;
  });
}

function parseValue(text, lineNo) {
  if (text === '+Inf' || text === 'Inf') return Infinity;
  if (text === '-Inf') return -Infinity;
  if (text === 'NaN') return NaN;
  if (!/^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(text)) throw new ParseError(`line ${lineNo}: bad value '${text}'`);
  return Number(text);
}

// `name{a="b",c="d"} value`: the labels in written order.
function parseSample(line, lineNo) {
  const m = /^([a-zA-Z_:][a-zA-Z0-9_:]*)\s*(\{)?/.exec(line);
  if (!m) throw new ParseError(`line ${lineNo}: not a sample`);
  let pos = m[0].length;
  const labels = [];
  if (m[2]) {
    for (;;) {
      while (line[pos] === ' ' || line[pos] === '\t') pos++;
      if (line[pos] === '}') { pos++; break; }
      const name = /^[a-zA-Z_][a-zA-Z0-9_]*/.exec(line.slice(pos));
      if (!name) throw new ParseError(`line ${lineNo}: bad label name`);
      pos += name[0].length;
      while (line[pos] === ' ') pos++;
      if (line[pos] !== '=' || line[pos + 1] !== '"') throw new ParseError(`line ${lineNo}: bad label '${name[0]}'`);
      pos += 2;
      let value = '';
      for (;;) {
        if (pos >= line.length) throw new ParseError(`line ${lineNo}: unterminated label value`);
        const c = line[pos];
        if (c === '\\') { value += line.slice(pos, pos + 2); pos += 2; continue; }
        if (c === '"') { pos++; break; }
        value += c;
        pos++;
      }
      if (labels.some(([n]) => n === name[0])) throw new ParseError(`line ${lineNo}: label '${name[0]}' repeated`);
      labels.push([name[0], unescape(value, false)]);
      while (line[pos] === ' ') pos++;
      if (line[pos] === ',') { pos++; continue; }
      if (line[pos] === '}') { pos++; break; }
      throw new ParseError(`line ${lineNo}: expected ',' or '}'`);
    }
  }
  const rest = line.slice(pos).trim().split(/[ \t]+/);
  if (rest.length === 0 || rest[0] === '') throw new ParseError(`line ${lineNo}: no value`);
  if (rest.length > 2) throw new ParseError(`line ${lineNo}: text after the value`);
  return { name: m[1], labels, value: parseValue(rest[0], lineNo), timestamp: rest.length === 2 };
}

// The families of one exposition text, in the order they first appear.
function parseExposition(text) {
  const families = new Map();
  const get = (name) => {
    let f = families.get(name);
    if (!f) {
      f = { name, help: null, type: null, samples: [] };
      families.set(name, f);
    }
    return f;
  };
  // Which family a sample name belongs to: its own, or the histogram or
  // summary it is a _bucket, _sum or _count of.
  const owner = (name) => {
    for (const [base, f] of families) {
      const suffixes = SUFFIXES[f.type];
      if (suffixes && suffixes.some((s) => name === base + s)) return f;
    }
    return get(name);
  };
  const lines = text.split('\n');
  lines.forEach((raw, i) => {
    const lineNo = i + 1;
    const line = raw.replace(/\r$/, '');
    if (line.trim() === '') return;
    if (line.startsWith('#')) {
      const m = /^#\s*(HELP|TYPE)\s+(\S+)(?:\s(.*))?$/.exec(line);
      if (!m) return; // a comment
      if (!METRIC_NAME.test(m[2])) throw new ParseError(`line ${lineNo}: bad metric name '${m[2]}'`);
      const f = get(m[2]);
      if (m[1] === 'HELP') {
        if (f.help !== null) throw new ParseError(`line ${lineNo}: second HELP line for ${m[2]}`);
        f.help = unescape(m[3] ?? '', true);
      } else {
        const type = (m[3] ?? '').trim();
        if (!TYPES.has(type)) throw new ParseError(`line ${lineNo}: unknown type '${type}'`);
        if (f.type !== null || f.samples.length > 0) throw new ParseError(`line ${lineNo}: TYPE of ${m[2]} too late`);
        f.type = type;
      }
      return;
    }
    const sample = parseSample(line, lineNo);
    if (sample.labels.some(([n]) => !LABEL_NAME.test(n))) throw new ParseError(`line ${lineNo}: bad label name`);
    owner(sample.name).samples.push(sample);
  });
  return [...families.values()].filter((f) => f.samples.length > 0);
}

// A sample's name and label set, whatever order its labels came in.
function seriesKey(sample) {
  return JSON.stringify([sample.name ?? '', Object.entries(sample.labels).sort()]);
}

function families(outcome) {
  let errored = false;
  const out = [];
  const byName = new Map();
  const mtimes = [];
  for (const figure of outcome.figures) {
    const info = labelObject(figure.labels);
    if (figure.key === 'error') {
      errored = true;
      continue;
    }
    if (figure.key !== 'file') continue;
    let parsed;
    try {
      parsed = parseExposition(info.text);
      if (parsed.some((f) => f.samples.some((s) => s.timestamp))) {
        throw new ParseError('client-side timestamps are not supported');
      }
    } catch (error) {
      if (!(error instanceof ParseError)) throw error;
      errored = true;
      continue;
    }
    for (const f of parsed) {
      const type = f.type ?? 'untyped';
      const help = f.help ?? `Metric read from ${info.path}`;
      const samples = f.samples.map((s) => ({
        ...(s.name === f.name ? {} : { name: s.name }), labels: labelObject(s.labels), value: s.value,
      }));
      const earlier = byName.get(f.name);
      if (earlier === undefined) {
        const fam = family(f.name, help, type, '', samples);
        byName.set(f.name, { fam, series: new Set(samples.map(seriesKey)) });
        out.push(fam);
        continue;
      }
      // A family of an earlier file: one family in the text, as the
      // exporter gathers it; a different help or type, or a series already
      // there, is left out, as the exporter leaves it out.
      if (earlier.fam.help !== help || earlier.fam.type !== type) continue;
      for (const sample of samples) {
        const key = seriesKey(sample);
        if (earlier.series.has(key)) continue;
        earlier.series.add(key);
        earlier.fam.samples.push(sample);
      }
    }
    mtimes.push({ labels: { file: info.path }, value: figure.value });
  }
  if (mtimes.length > 0) {
    out.push(family('node_textfile_mtime_seconds', 'Unixtime mtime of textfiles successfully read.', 'gauge', 'seconds',
      mtimes));
  }
  out.push(family('node_textfile_scrape_error', '1 if there was an error opening or reading a file, 0 otherwise', 'gauge',
    '', [{ labels: {}, value: errored ? 1 : 0 }]));
  return out;
}

module.exports = families;
module.exports.parseExposition = parseExposition;
