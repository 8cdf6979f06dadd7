'use strict';
// `system-info serve` under abuse, run as a child process on 127.0.0.1 and
// stopped by its id:
//   flood  a scraper whose credentials are already accepted scrapes once a
//          second while 40 connections send wrong passwords; its times.
//   storm  5,000 scrapes at once; the server's resident memory before and at
//          its peak, and how the scrapes were answered.
// node bench/serve.js [flood] [storm]
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');
const { fmtMs, table, quantile } = require('./common');

const bin = path.join(__dirname, '..', 'bin', 'system-info.js');

function nowMs() {
  return Number(process.hrtime.bigint()) / 1e6;
}

function startServe(args) {
  const child = spawn(process.execPath, [bin, 'serve', '--listen', '127.0.0.1:0', ...args],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  child.stderr.resume();
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const listening = new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      stdout += d;
      const m = /listening on https?:\/\/[^ ]*?:(\d+)\//.exec(stdout);
      if (m) resolve(Number(m[1]));
    });
    exited.then((code) => reject(new Error(`serve exited with ${code}`)));
  });
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) process.kill(child.pid, 'SIGTERM');
    await exited;
  };
  return { child, listening, stop };
}

function get(port, { auth, path: p = '/metrics' } = {}) {
  return new Promise((resolve) => {
    const req = http.get({ host: '127.0.0.1', port, path: p, agent: false, auth }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
      res.on('error', () => resolve('reset'));
    });
    req.on('error', () => resolve('reset'));
  });
}

// Kilobytes of the process's resident set: now, and its peak.
function memoryKb(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(status)[1]);
  return { rss: field('VmRSS'), peak: field('VmHWM') };
}

function count(statuses) {
  const counts = {};
  for (const s of statuses) counts[s] = (counts[s] ?? 0) + 1;
  return Object.entries(counts).map(([s, n]) => `${n} ${s}`).join(', ');
}

const FLOOD_CONNECTIONS = 40;
const FLOOD_SECONDS = 15;

async function flood() {
  const bcrypt = require('bcryptjs');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bench-serve-flood-'));
  const config = path.join(dir, 'web.yml');
  // The cost the Prometheus documentation uses.
  fs.writeFileSync(config, `basic_auth_users:\n  prom: ${bcrypt.hashSync('scrape secret', 10)}\n`);
  const server = startServe(['--web.config.file', config]);
  try {
    const port = await server.listening;
    // The scraper's pair is checked once and remembered.
    await get(port, { auth: 'prom:scrape secret' });
    const quiet = [];
    for (let i = 0; i < 10; i += 1) {
      const started = nowMs();
      await get(port, { auth: 'prom:scrape secret' });
      quiet.push(nowMs() - started);
    }
    const deadline = nowMs() + FLOOD_SECONDS * 1000;
    const wrong = [];
    let n = 0;
    const attackers = Array.from({ length: FLOOD_CONNECTIONS }, async () => {
      while (nowMs() < deadline) wrong.push(await get(port, { auth: `prom:wrong ${n++}` }));
    });
    const times = [];
    const statuses = [];
    await new Promise((resolve) => setTimeout(resolve, 500));
    while (nowMs() < deadline - 1000) {
      const started = nowMs();
      statuses.push(await get(port, { auth: 'prom:scrape secret' }));
      times.push(nowMs() - started);
      await new Promise((resolve) => setTimeout(resolve, Math.max(0, 1000 - (nowMs() - started))));
    }
    await Promise.all(attackers);
    quiet.sort((a, b) => a - b);
    times.sort((a, b) => a - b);
    console.log(`\nA cached scraper during ${FLOOD_CONNECTIONS} connections of wrong passwords (bcrypt cost 10), ` +
      `${FLOOD_SECONDS} s\n`);
    console.log(table(['scrapes', 'median', 'p90', 'max', 'answers'], [
      ['quiet, before the flood', fmtMs(quantile(quiet, 0.5)), fmtMs(quantile(quiet, 0.9)), fmtMs(quiet[quiet.length - 1]), '10 200'],
      [`during the flood (${times.length})`, fmtMs(quantile(times, 0.5)), fmtMs(quantile(times, 0.9)),
        fmtMs(times[times.length - 1]), count(statuses)],
    ]));
    console.log(`wrong passwords: ${wrong.length} answered (${count(wrong)})`);
    return { quiet, times, statuses: count(statuses), wrong: count(wrong) };
  } finally {
    await server.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const STORM = 5000;

async function storm() {
  const server = startServe([]);
  try {
    const port = await server.listening;
    for (let i = 0; i < 5; i += 1) await get(port);
    const before = memoryKb(server.child.pid);
    const started = nowMs();
    const statuses = await Promise.all(Array.from({ length: STORM }, () => get(port)));
    const ms = nowMs() - started;
    const after = memoryKb(server.child.pid);
    console.log(`\n${STORM} scrapes at once\n`);
    console.log(table(['resident before', 'peak during', 'after', 'all answered in', 'answers'], [
      [`${(before.rss / 1024).toFixed(1)} MB`, `${(after.peak / 1024).toFixed(1)} MB`, `${(after.rss / 1024).toFixed(1)} MB`,
        fmtMs(ms), count(statuses)],
    ]));
    return { before, after, ms, statuses: count(statuses) };
  } finally {
    await server.stop();
  }
}

async function main() {
  const wanted = process.argv.slice(2);
  const all = wanted.length === 0;
  console.log(`${os.cpus()[0]?.model ?? 'unknown'}, ${os.cpus().length} cores, load ${os.loadavg()[0].toFixed(1)}, ` +
    `Node.js ${process.version}`);
  if (all || wanted.includes('flood')) await flood();
  if (all || wanted.includes('storm')) await storm();
}

if (require.main === module) {
  main().catch((error) => {
    console.error(error);
    process.exitCode = 1;
  });
}

module.exports = { flood, storm };
