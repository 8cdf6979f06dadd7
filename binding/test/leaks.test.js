'use strict';
// Repeated calls must not grow the process: each group runs in its own child
// process (with --expose-gc) and reports its resident-set growth after a
// warm-up as long as the measured run, so that the one-time growth of the JIT
// and the allocator's arenas is behind it.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { execFile } = require('child_process');

const moduleDir = path.resolve(__dirname, '../..');
const script = `
const info = require(${JSON.stringify(moduleDir)});
const [calls, warmup, ...names] = process.argv.slice(1);
const call = (name) => (name === 'getProcessInfo' ? info.getProcessInfo(1) : info[name]());
const settle = () => { for (let i = 0; i < 3; i++) global.gc(); return process.memoryUsage.rss(); };
for (const name of names) for (let i = 0; i < Number(warmup); i++) call(name);
const before = settle();
// Ten rounds with a collection after each. The JavaScript heap and the
// allocator still take one-time steps (seen once, a few MiB, in the first
// rounds while other processes load the machine, and 8 MiB in a late round
// with a fork chain 3,000 deep making every tree that deep), so the growth is
// the median step of the last five rounds, times ten to stand for all ten: a
// leak grows every round, a one-time step does not.
let after = before;
const series = [before];
for (let round = 0; round < 10; round++) {
  for (const name of names) for (let i = 0; i < Number(calls) / 10; i++) call(name);
  after = settle();
  series.push(after);
}
const steps = series.slice(5).map((x, i, all) => (i === 0 ? null : x - all[i - 1])).slice(1).sort((a, b) => a - b);
console.log(JSON.stringify({ names, calls: Number(calls), growth: 10 * steps[2], series: series.map((x) => Math.round(x / 1024)) }));
`;

function measure(calls, warmup, names) {
  return new Promise((resolve, reject) => {
    // No time limit: on a busy machine the calls are only slower.
    execFile(process.execPath, ['--expose-gc', '-e', script, String(calls), String(warmup), ...names],
      (error, stdout, stderr) => (error ? reject(new Error(stderr || error.message)) : resolve(JSON.parse(stdout))));
  });
}

test('no resident-set growth over many calls', async (t) => {
  // The functions that walk the whole process table read every /proc/PID per
  // call; 2,000 calls of them on a machine of a few hundred processes already
  // read hundreds of thousands of process directories. On a machine with
  // more processes they make fewer calls (at least 200) for about as many
  // reads: a leak in the reading grows with the processes read.
  const processes = fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name)).length;
  const tableCalls = Math.max(200, Math.min(2000, Math.round((2000 * 300) / processes / 10) * 10));
  t.diagnostic(`${processes} processes: ${tableCalls} calls of the functions that read the whole table`);
  const groups = await Promise.all([
    measure(20000, 20000, ['getMemoryInfo']),
    measure(20000, 20000, ['getHostInfo']),
    measure(20000, 20000, ['getGpuInfo']),
    measure(tableCalls, tableCalls, ['getProcessInfo']),
    measure(2000, 2000, ['getCurrentProcessInfo']),
    measure(tableCalls, tableCalls, ['getDiskInfo']),
    measure(200, 20, ['getCpuInfo']),
    measure(200, 20, ['getNetworkInfo']),
    measure(200, 20, ['getCurrentNetwork']),
    measure(200, 20, ['getAllSystemInfo']),
  ]);
  for (const { names, calls, growth, series } of groups) {
    t.diagnostic(series.join(' '));
    t.diagnostic(`${names.join(', ')}: ${calls} calls each, ${(growth / 1024).toFixed(0)} KiB growth`);
    assert.ok(growth < 2 * 1024 * 1024, `${names.join(', ')} grew ${growth} bytes over ${calls} calls each`);
  }
});
