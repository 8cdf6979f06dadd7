'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { execFileSync, spawnSync } = require('child_process');
const { Worker } = require('worker_threads');
const info = require('../..');

function firstCpuinfoValue(key) {
  const line = fs.readFileSync('/proc/cpuinfo', 'utf8').split('\n')
    .find((l) => l.split(':')[0].trimEnd() === key);
  return line === undefined ? undefined : line.slice(line.indexOf(':') + 2);
}

test('getCpuInfo has the documented shape and matches this machine', () => {
  const started = process.hrtime.bigint();
  const cpu = info.getCpuInfo();
  const elapsedMs = Number(process.hrtime.bigint() - started) / 1e6;

  const keys = ['modelName', 'physicalCores', 'logicalCores', 'frequency', 'usage'];
  if ('temperature' in cpu) keys.push('temperature');
  assert.deepEqual(Object.keys(cpu), keys);
  assert.ok(elapsedMs >= 200, `returned after ${elapsedMs} ms`);

  assert.equal(cpu.modelName, firstCpuinfoValue('model name') ?? '');
  const configured = Number(execFileSync('getconf', ['_NPROCESSORS_CONF'], { encoding: 'utf8' }));
  assert.equal(cpu.logicalCores, Math.max(1, configured));
  assert.ok(cpu.physicalCores >= 1 && cpu.physicalCores <= cpu.logicalCores);
  assert.ok(Number.isInteger(cpu.usage) && cpu.usage >= 0 && cpu.usage <= 100);
  // Single-precision figures arrive widened, never re-rounded in double.
  assert.equal(cpu.frequency, Math.fround(cpu.frequency));
  if ('temperature' in cpu) assert.equal(cpu.temperature, Math.fround(cpu.temperature));
});

test('physicalCores counts distinct cores as lscpu does', (t) => {
  let listing;
  try {
    listing = execFileSync('lscpu', ['-p=CORE,SOCKET'], { encoding: 'utf8' });
  } catch {
    t.skip('lscpu is not installed');
    return;
  }
  const cores = new Set(listing.split('\n').filter((l) => l && !l.startsWith('#')));
  assert.equal(info.getCpuInfo().physicalCores, cores.size);
});

test('frequency is cpu0 MHz in GHz when the kernel reports a steady figure', (t) => {
  if (fs.existsSync('/sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq')) {
    t.skip('cpufreq frequencies change from moment to moment');
    return;
  }
  const before = firstCpuinfoValue('cpu MHz');
  const cpu = info.getCpuInfo();
  if (before === undefined || before !== firstCpuinfoValue('cpu MHz')) {
    t.skip('no steady "cpu MHz" here');
    return;
  }
  assert.equal(cpu.frequency, Math.fround(Math.fround(Math.trunc(Number(before))) / 1000));
});

test('usage reflects a load that keeps every processor busy', async () => {
  const count = info.getCpuInfo().logicalCores;
  const spin = 'const { parentPort } = require("worker_threads");'
    + 'parentPort.postMessage("up"); const end = Date.now() + 5000; while (Date.now() < end) {}';
  const workers = Array.from({ length: count }, () => new Worker(spin, { eval: true }));
  try {
    await Promise.all(workers.map((w) => new Promise((resolve, reject) => {
      w.once('message', resolve);
      w.once('error', reject);
    })));
    const cpu = info.getCpuInfo();
    assert.ok(cpu.usage >= 50, `usage ${cpu.usage} with ${count} busy threads`);
  } finally {
    await Promise.all(workers.map((w) => w.terminate()));
  }
});

test('getCpuInfo ignores arguments', () => {
  const cpu = info.getCpuInfo(1, 'x', {});
  assert.equal(cpu.modelName, info.getCpuInfo().modelName);
});

test('after its window getCpuInfo reads only the second sample, the frequency and the sensor readings',
  { skip: spawnSync('strace', ['-V']).status !== 0 && 'strace is not installed' }, () => {
    const root = path.resolve(__dirname, '..', '..');
    // Opens of paths that cannot exist mark where the call begins and ends.
    const script = `const fs = require('fs'); const info = require(${JSON.stringify(root)});
      const mark = (m) => { try { fs.openSync('/nonexistent-cpu-window-' + m); } catch {} };
      mark('start'); info.getCpuInfo(); mark('end');`;
    const r = spawnSync('strace', ['-f', '-qq', '-e', 'trace=open,openat',
      process.execPath, '-e', script], { encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
    const lines = r.stderr.split('\n');
    const start = lines.findIndex((l) => l.includes('/nonexistent-cpu-window-start'));
    const end = lines.findIndex((l) => l.includes('/nonexistent-cpu-window-end'));
    assert.ok(start >= 0 && end > start, r.stderr.slice(-2000));
    const opened = lines.slice(start + 1, end).map((l) => l.match(/open(?:at)?\([^"]*"([^"]+)"/)?.[1]).filter(Boolean);
    // The window lies between the two samples of /proc/stat (on a loaded
    // machine the reads inside it may take the whole window, leaving no sleep).
    const samples = opened.flatMap((p, i) => (p === '/proc/stat' ? [i] : []));
    assert.equal(samples.length, 2, opened.join('\n'));
    const before = opened.slice(0, samples[1]);
    const after = opened.slice(samples[1] + 1);
    assert.ok(before.includes('/proc/cpuinfo'), before.join('\n'));
    const allowed = [/^\/sys\/devices\/system\/cpu\/cpu0\/cpufreq\/scaling_cur_freq$/,
      /^\/sys\/class\/hwmon\/hwmon\d+\/temp\d+_input$/, /^\/sys\/class\/thermal\/thermal_zone\d+\/temp$/];
    assert.deepEqual(after.filter((p) => !allowed.some((a) => a.test(p))), [],
      `opened after the window:\n${after.join('\n')}`);
  });
