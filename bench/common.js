'use strict';
// Helpers shared by the call, scaling and memory runs of bench/run.js.
const { spawn } = require('child_process');
const fs = require('fs');

function nowMs() {
  return Number(process.hrtime.bigint()) / 1e6;
}

function quantile(sorted, q) {
  if (sorted.length === 0) return NaN;
  const index = Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1);
  return sorted[Math.max(0, index)];
}

// Times `fn` after a short warm-up: at least `minCalls` calls, then more until
// `budgetMs` has passed or `maxCalls` is reached. Milliseconds per call.
function timeCalls(fn, { minCalls = 20, maxCalls = 5000, budgetMs = 1000, warmup = 3 } = {}) {
  for (let i = 0; i < warmup; i += 1) fn();
  const samples = [];
  const began = nowMs();
  while (samples.length < maxCalls && (samples.length < minCalls || nowMs() - began < budgetMs)) {
    const start = process.hrtime.bigint();
    fn();
    samples.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  samples.sort((a, b) => a - b);
  return { calls: samples.length, medianMs: quantile(samples, 0.5), p90Ms: quantile(samples, 0.9) };
}

// Process ids listed under /proc right now.
function processCount() {
  return fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name)).length;
}

function countTree(record) {
  let n = 1;
  for (const child of record.subList ?? []) n += countTree(child);
  return n;
}

// Starts `count` idle child processes and resolves once all have started.
function startIdle(count) {
  const children = [];
  for (let i = 0; i < count; i += 1) {
    const child = spawn('sleep', ['3600'], { stdio: 'ignore' });
    children.push(new Promise((resolve, reject) => {
      child.once('spawn', () => resolve(child));
      child.once('error', reject);
    }));
  }
  return Promise.all(children);
}

// Ends the given children by their ids and waits until each has exited.
async function endAll(children) {
  const exited = children.map((child) => new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) resolve();
    else child.once('exit', resolve);
  }));
  for (const child of children) {
    try {
      process.kill(child.pid, 'SIGTERM');
    } catch {
      // Already gone.
    }
  }
  await Promise.all(exited);
}

function rssBytes() {
  if (global.gc) global.gc();
  return process.memoryUsage().rss;
}

function fmtMs(ms) {
  if (!Number.isFinite(ms)) return '-';
  if (Math.abs(ms) < 1) return `${(ms * 1000).toFixed(1)} us`;
  return `${ms.toFixed(2)} ms`;
}

// A plain-text table (also valid Markdown) from rows of equal length.
function table(header, rows) {
  const widths = header.map((h, i) => Math.max(h.length, ...rows.map((r) => String(r[i]).length)));
  const line = (cells) => `| ${cells.map((c, i) => String(c).padEnd(widths[i])).join(' | ')} |`;
  return [line(header), `|${widths.map((w) => '-'.repeat(w + 2)).join('|')}|`, ...rows.map(line)].join('\n');
}

module.exports = {
  nowMs, quantile, timeCalls, processCount, countTree, startIdle, endAll, rssBytes, fmtMs, table,
};
