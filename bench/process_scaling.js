'use strict';
// Times getProcessInfo(1) with this machine's processes, then again with
// extra idle processes (half of them first, then all), started here and ended
// by their ids, to show that the cost grows linearly with the size of the
// process table. Usage: node bench/process_scaling.js [extra=2000] [rounds=30]
const { spawn } = require('child_process');
const fs = require('fs');
const path = require('path');
const info = require('..');

const extra = Number(process.argv[2] ?? 2000);
const rounds = Number(process.argv[3] ?? 30);

function countTree(record) {
  let n = 1;
  for (const child of record.subList ?? []) n += countTree(child);
  return n;
}

function procCount() {
  return fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name)).length;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function measure(fn) {
  for (let i = 0; i < 3; i++) fn();
  const times = [];
  for (let i = 0; i < rounds; i++) {
    const start = process.hrtime.bigint();
    fn();
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  return { medianMs: median(times), minMs: Math.min(...times) };
}

function sample(label) {
  const processes = procCount();
  const inTree = countTree(info.getProcessInfo(1));
  const tree = measure(() => info.getProcessInfo(1));
  const disk = measure(() => info.getDiskInfo());
  const row = { label, processes, inTree, treeMs: tree.medianMs, diskMs: disk.medianMs };
  console.log(`${label.padEnd(9)} ${String(processes).padStart(6)} processes (${inTree} under 1): ` +
    `getProcessInfo(1) ${tree.medianMs.toFixed(2)} ms median (min ${tree.minMs.toFixed(2)}), ` +
    `getDiskInfo ${disk.medianMs.toFixed(2)} ms median`);
  return row;
}

async function startIdle(count) {
  const children = [];
  for (let i = 0; i < count; i++) {
    const child = spawn('sleep', ['3600'], { stdio: 'ignore' });
    children.push(new Promise((resolve, reject) => {
      child.once('spawn', () => resolve(child));
      child.once('error', reject);
    }));
  }
  return Promise.all(children);
}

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

async function main() {
  const rows = [sample('baseline')];
  const children = [];
  try {
    for (const target of [Math.floor(extra / 2), extra]) {
      children.push(...await startIdle(target - children.length));
      // Let the new processes finish starting up so that they are idle.
      await new Promise((resolve) => setTimeout(resolve, 1000));
      rows.push(sample(`+${target}`));
    }
  } finally {
    await endAll(children);
  }
  const perProcessUs = (row) => (row.treeMs * 1000) / row.processes;
  for (let i = 1; i < rows.length; i++) {
    const countRatio = rows[i].processes / rows[i - 1].processes;
    const timeRatio = rows[i].treeMs / rows[i - 1].treeMs;
    Object.assign(rows[i], { countRatio, timeRatio });
    console.log(`${rows[i - 1].label} -> ${rows[i].label}: processes x${countRatio.toFixed(2)}, ` +
      `time x${timeRatio.toFixed(2)} (${perProcessUs(rows[i - 1]).toFixed(1)} -> ` +
      `${perProcessUs(rows[i]).toFixed(1)} us per process)`);
  }
  // Judged on the doubling step: both sides are mostly the same idle user
  // processes, while the baseline is mostly kernel threads, which cost less
  // each (no executable link to read).
  const last = rows[rows.length - 1];
  const linear = last.timeRatio <= last.countRatio * 1.25;
  console.log(linear ? 'linear: yes' : 'linear: NO (time grew faster than the process count)');
  const results = { date: new Date().toISOString(), rounds, rows, linear };
  fs.writeFileSync(path.join(__dirname, 'results.json'), `${JSON.stringify(results, null, 2)}\n`);
  if (!linear) process.exitCode = 1;
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
