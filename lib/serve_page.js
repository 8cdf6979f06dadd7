'use strict';
// The page at `/` of `system-info serve`: one self-contained document (no
// framework, nothing from another host, as its Content-Security-Policy
// enforces) that reads the metrics path every few seconds and charts the
// machine over the last minutes: processor, memory, disk space and traffic,
// network rates. `?every=N` sets the seconds between reads (1 to 60).
const crypto = require('crypto');

const STYLE = `
body { font: 14px/1.4 system-ui, sans-serif; margin: 1.5em; color: #1d2330; background: #f6f7f9; }
h1 { font-size: 1.3em; margin: 0 0 .2em; }
header p { margin: 0 0 1em; color: #556; }
main { display: grid; grid-template-columns: repeat(auto-fill, minmax(420px, 1fr)); gap: 1em; }
section { background: #fff; border: 1px solid #dde1e8; border-radius: 6px; padding: .6em .8em; }
h2 { font-size: 1em; margin: 0; display: flex; justify-content: space-between; }
h2 span { font-weight: normal; color: #556; font-variant-numeric: tabular-nums; }
canvas { width: 100%; height: 150px; display: block; }
.legend { font-size: .85em; color: #556; }
.legend i { display: inline-block; width: .8em; height: .8em; margin: 0 .3em 0 .8em; vertical-align: -.05em; }
#status { color: #a33; }
`;

// The page's code: parse the exposition text, keep the last minutes of
// figures, turn counters into rates, draw each chart on its canvas.
const SCRIPT = `
'use strict';
const root = document.documentElement;
const METRICS = root.dataset.metrics;
const every = Math.min(60, Math.max(1, Number(new URLSearchParams(location.search).get('every')) || 5));
const WINDOW_S = 600;
const charts = [
  { id: 'cpu', title: 'Processor busy', unit: '%', max: 100, series: [['busy', '#3b6fd8']] },
  { id: 'memory', title: 'Memory in use', unit: 'bytes', maxFrom: 'total', series: [['used', '#8a4fd0'], ['cache', '#b38be6']] },
  { id: 'space', title: 'Disk space used', unit: '%', max: 100, series: [['used', '#d08a2b']] },
  { id: 'disk', title: 'Disk traffic', unit: 'bytes/s', series: [['read', '#2b9d6a'], ['written', '#d0452b']] },
  { id: 'net', title: 'Network', unit: 'bytes/s', series: [['received', '#2b8fd0'], ['sent', '#d02b8f']] },
];
const history = [];
let previous = null;
let samples = 0;

function parse(text) {
  const out = new Map();
  for (const line of text.split('\\n')) {
    if (line === '' || line[0] === '#') continue;
    const m = /^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\\{(.*)\\})?\\s+(\\S+)/.exec(line);
    if (!m) continue;
    const labels = {};
    if (m[2]) for (const l of m[2].matchAll(/([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\\\]|\\\\.)*)"/g)) labels[l[1]] = l[2];
    if (!out.has(m[1])) out.set(m[1], []);
    out.get(m[1]).push({ labels, value: Number(m[3]) });
  }
  return out;
}

const sum = (rows, pick = () => true) => (rows || []).filter((r) => pick(r.labels)).reduce((a, r) => a + r.value, 0);
const one = (m, name) => sum(m.get(name));

// Counters and gauges of one read, in the units the charts show.
function figures(m) {
  const cpu = m.get('node_cpu_seconds_total') || [];
  const total = sum(cpu);
  const idle = sum(cpu, (l) => l.mode === 'idle' || l.mode === 'iowait');
  const memTotal = one(m, 'node_memory_MemTotal_bytes');
  const available = m.has('node_memory_MemAvailable_bytes') ? one(m, 'node_memory_MemAvailable_bytes') : one(m, 'node_memory_MemFree_bytes');
  const cache = one(m, 'node_memory_Cached_bytes') + one(m, 'node_memory_Buffers_bytes');
  // Each device once, whatever it is mounted at.
  const seen = new Map();
  for (const r of m.get('node_filesystem_size_bytes') || []) seen.set(r.labels.device, { size: r.value, avail: 0 });
  for (const r of m.get('node_filesystem_avail_bytes') || []) if (seen.has(r.labels.device)) seen.get(r.labels.device).avail = r.value;
  let size = 0;
  let avail = 0;
  for (const v of seen.values()) { size += v.size; avail += v.avail; }
  const host = (m.get('node_uname_info') || [])[0];
  return {
    host: host ? host.labels.nodename : '',
    cpuTotal: total, cpuIdle: idle, memTotal,
    used: Math.max(0, memTotal - available), cache: Math.min(cache, available),
    space: size > 0 ? (100 * (size - avail)) / size : null,
    read: one(m, 'node_disk_read_bytes_total'), written: one(m, 'node_disk_written_bytes_total'),
    received: one(m, 'node_network_receive_bytes_total'), sent: one(m, 'node_network_transmit_bytes_total'),
  };
}

function point(now, f, p) {
  const dt = p ? (now - p.time) / 1000 : 0;
  const rate = (k) => (p && dt > 0 ? Math.max(0, (f[k] - p.f[k]) / dt) : null);
  const busy = p && f.cpuTotal > p.f.cpuTotal ? 100 * (1 - (f.cpuIdle - p.f.cpuIdle) / (f.cpuTotal - p.f.cpuTotal)) : null;
  return {
    time: now,
    cpu: { busy },
    memory: { used: f.used, cache: f.cache, total: f.memTotal },
    space: { used: f.space },
    disk: { read: rate('read'), written: rate('written') },
    net: { received: rate('received'), sent: rate('sent') },
  };
}

function human(v, unit) {
  if (v === null || !Number.isFinite(v)) return '-';
  if (unit === '%') return v.toFixed(1) + ' %';
  const steps = ['B', 'KiB', 'MiB', 'GiB', 'TiB'];
  let i = 0;
  while (Math.abs(v) >= 1024 && i < steps.length - 1) { v /= 1024; i += 1; }
  return (i === 0 ? v.toFixed(0) : v.toFixed(1)) + ' ' + steps[i] + (unit === 'bytes/s' ? '/s' : '');
}

function draw(chart) {
  const canvas = document.getElementById(chart.id);
  const ratio = window.devicePixelRatio || 1;
  const w = canvas.clientWidth;
  const h = canvas.clientHeight;
  canvas.width = Math.round(w * ratio);
  canvas.height = Math.round(h * ratio);
  const g = canvas.getContext('2d');
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, w, h);
  const now = Date.now();
  const left = 0;
  const bottom = h - 14;
  const values = history.flatMap((p) => chart.series.map(([k]) => p[chart.id][k])).filter((v) => v !== null);
  const last = history[history.length - 1];
  const top = chart.max || (chart.maxFrom && last && last[chart.id][chart.maxFrom]) || Math.max(1, ...values) * 1.15;
  g.strokeStyle = '#e4e7ed';
  g.fillStyle = '#778';
  g.font = '10px system-ui, sans-serif';
  g.lineWidth = 1;
  for (let i = 0; i <= 4; i += 1) {
    const y = Math.round(bottom - (bottom - 4) * (i / 4)) + 0.5;
    g.beginPath(); g.moveTo(left, y); g.lineTo(w, y); g.stroke();
    if (i > 0) g.fillText(human((top * i) / 4, chart.unit), 2, y + 11);
  }
  for (let m = 0; m <= WINDOW_S / 60; m += 2) {
    const x = w - (w * m * 60) / WINDOW_S;
    g.fillText(m === 0 ? 'now' : '-' + m + ' min', Math.max(0, Math.min(w - 30, x - 12)), h - 2);
  }
  let drawn = 0;
  for (const [k, color] of chart.series) {
    g.strokeStyle = color;
    g.lineWidth = 2;
    g.beginPath();
    let pen = false;
    for (const p of history) {
      const v = p[chart.id][k];
      if (v === null) { pen = false; continue; }
      const x = w - (w * (now - p.time)) / (WINDOW_S * 1000);
      const y = bottom - (bottom - 4) * Math.min(1, v / top);
      if (pen) g.lineTo(x, y); else g.moveTo(x, y);
      pen = true;
      drawn += 1;
    }
    g.stroke();
  }
  document.getElementById(chart.id + '-now').textContent = last
    ? chart.series.map(([k]) => (chart.series.length > 1 ? k + ' ' : '') + human(last[chart.id][k], chart.unit)).join(' \u00b7 ') +
      (chart.maxFrom ? ' of ' + human(top, chart.unit) : '')
    : '';
  canvas.dataset.points = String(drawn);
}

async function tick() {
  try {
    const response = await fetch(METRICS, { cache: 'no-store', credentials: 'same-origin' });
    if (!response.ok) throw new Error(METRICS + ': HTTP ' + response.status);
    const f = figures(parse(await response.text()));
    const now = Date.now();
    history.push(point(now, f, previous));
    previous = { time: now, f };
    while (history.length > 0 && now - history[0].time > WINDOW_S * 1000) history.shift();
    samples += 1;
    root.dataset.samples = String(samples);
    if (f.host) document.getElementById('host').textContent = f.host;
    document.getElementById('status').textContent = '';
    delete root.dataset.error;
  } catch (error) {
    root.dataset.error = String(error.message || error);
    document.getElementById('status').textContent = root.dataset.error;
  }
  for (const chart of charts) draw(chart);
}

const main = document.querySelector('main');
for (const chart of charts) {
  const section = document.createElement('section');
  const title = document.createElement('h2');
  title.textContent = chart.title;
  const now = document.createElement('span');
  now.id = chart.id + '-now';
  title.append(now);
  const canvas = document.createElement('canvas');
  canvas.id = chart.id;
  const legend = document.createElement('div');
  legend.className = 'legend';
  for (const [k, color] of chart.series) {
    const swatch = document.createElement('i');
    swatch.style.background = color;
    legend.append(swatch, k);
  }
  section.append(title, canvas, legend);
  main.append(section);
}
document.getElementById('every').textContent = String(every);
tick();
setInterval(tick, every * 1000);
window.addEventListener('resize', () => charts.forEach(draw));
`;

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

const sha256 = (text) => `'sha256-${crypto.createHash('sha256').update(text).digest('base64')}'`;

// The document and its Content-Security-Policy for the given metrics path.
function page(metricsPath) {
  const path = escapeHtml(metricsPath);
  const body = Buffer.from(`<!doctype html>
<html lang="en" data-metrics="${path}">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>system-info serve</title>
<link rel="icon" href="data:,">
<style>${STYLE}</style>
</head>
<body>
<header>
<h1>system-info serve <span id="host"></span></h1>
<p>The last 10 minutes, read from <a href="${path}">${path}</a> every <span id="every"></span> s. <span id="status"></span></p>
</header>
<main></main>
<script>${SCRIPT}</script>
</body>
</html>
`, 'utf8');
  // The inline style and script by their hashes; the only request the page
  // may make is to its own origin.
  const csp = `default-src 'none'; script-src ${sha256(SCRIPT)}; style-src ${sha256(STYLE)}; ` +
    "connect-src 'self'; img-src data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
  return { body, csp };
}

module.exports = { page };
