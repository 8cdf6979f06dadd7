'use strict';
// Repeated calls must not grow the process: each group runs in its own child
// process (with --expose-gc) and reports its resident-set growth after a
// warm-up.
const test = require('node:test');
const assert = require('node:assert/strict');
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
for (const name of names) for (let i = 0; i < Number(calls); i++) call(name);
const after = settle();
console.log(JSON.stringify({ names, calls: Number(calls), growth: after - before }));
`;

function measure(calls, warmup, names) {
  return new Promise((resolve, reject) => {
    execFile(process.execPath, ['--expose-gc', '-e', script, String(calls), String(warmup), ...names],
      { timeout: 240000 }, (error, stdout, stderr) => (error ? reject(new Error(stderr || error.message)) : resolve(JSON.parse(stdout))));
  });
}

test('no resident-set growth over many calls', { timeout: 300000 }, async () => {
  const groups = await Promise.all([
    measure(20000, 2000, ['getMemoryInfo', 'getHostInfo', 'getGpuInfo', 'getProcessInfo', 'getCurrentProcessInfo', 'getDiskInfo']),
    measure(200, 10, ['getCpuInfo']),
    measure(200, 10, ['getNetworkInfo']),
    measure(200, 10, ['getCurrentNetwork']),
    measure(200, 10, ['getAllSystemInfo']),
  ]);
  for (const { names, calls, growth } of groups) {
    test.diagnostic(`${names.join(', ')}: ${calls} calls each, ${(growth / 1024).toFixed(0)} KiB growth`);
    assert.ok(growth < 2 * 1024 * 1024, `${names.join(', ')} grew ${growth} bytes over ${calls} calls each`);
  }
});
