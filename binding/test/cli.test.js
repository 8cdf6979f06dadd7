'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const { spawn, spawnSync } = require('child_process');
const info = require('../..');
const { version } = require('../../package.json');

const cli = path.resolve(__dirname, '../../bin/system-info.js');
const run = (args, env = {}) =>
  spawnSync(process.execPath, [cli, ...args], { encoding: 'utf8', timeout: 30000, env: { ...process.env, ...env } });

test('the default screen shows every section, without colour when not a terminal', () => {
  const r = run([]);
  assert.equal(r.status, 0, r.stderr);
  for (const title of ['Host', 'Processor', 'Memory', 'Disks', 'Network', 'Process', 'Graphics']) {
    assert.match(r.stdout, new RegExp(`^${title} `, 'm'), title);
  }
  assert.match(r.stdout, /\[[#.]{20}\]/, 'percentages as bars');
  assert.doesNotMatch(r.stdout, /\x1b\[/);
});

test('--json prints the module objects', () => {
  const all = JSON.parse(run(['--json']).stdout);
  assert.deepEqual(Object.keys(all), Object.keys(info.getAllSystemInfo()));
  const sections = {
    cpu: info.getCpuInfo, memory: info.getMemoryInfo, disk: info.getDiskInfo, host: info.getHostInfo,
    process: info.getCurrentProcessInfo,
  };
  for (const [name, fn] of Object.entries(sections)) {
    const r = run([name, '--json']);
    assert.equal(r.status, 0, r.stderr);
    const shown = JSON.parse(r.stdout);
    const keys = Object.keys(JSON.parse(JSON.stringify(fn())));
    // A process's subList depends on its children: compare the rest.
    const strip = (k) => k.filter((key) => key !== 'subList');
    assert.deepEqual(strip(Object.keys(shown)), strip(keys), name);
  }
  assert.deepEqual(JSON.parse(run(['gpu', '--json']).stdout), JSON.parse(JSON.stringify(info.getGpuInfo())));
  const network = JSON.parse(run(['network', '--json']).stdout);
  assert.deepEqual(Object.keys(network), ['networks', 'currentNetwork']);
});

test('each section alone', () => {
  const titles = { cpu: 'Processor', memory: 'Memory', disk: 'Disks', network: 'Network', host: 'Host', gpu: 'Graphics' };
  for (const [name, title] of Object.entries(titles)) {
    const r = run([name]);
    assert.equal(r.status, 0, r.stderr);
    assert.match(r.stdout, new RegExp(`^${title} `), name);
    for (const other of Object.values(titles).filter((t) => t !== title)) {
      assert.doesNotMatch(r.stdout, new RegExp(`^${other} `, 'm'), `${name} shows ${other}`);
    }
  }
});

test('tree prints the process tree', () => {
  const r = run(['tree', String(process.pid)]);
  assert.equal(r.status, 0, r.stderr);
  assert.match(r.stdout, new RegExp(`^\\S+\\(${process.pid}\\)\\n`));
  assert.match(r.stdout, /[└├]─ \S+\(\d+\)/, 'its own child, the CLI, is below it');
  const whole = run(['tree']);
  assert.match(whole.stdout, /^\S+\(1\)\n/);
  assert.equal(run(['tree', '4294967295']).stdout, 'no process 4294967295\n');
  assert.equal(JSON.parse(run(['tree', '1', '--json']).stdout).pid, 1);
});

test('help, version and bad options', () => {
  const help = run(['--help']);
  assert.equal(help.status, 0);
  assert.match(help.stdout, /^Usage: system-info/);
  assert.equal(run(['--version']).stdout, `${version}\n`);
  for (const args of [['--bogus'], ['nonsense'], ['--watch', 'x'], ['--watch=0'], ['cpu', 'memory'], ['tree', '1', '2']]) {
    const r = run(args);
    assert.equal(r.status, 2, args.join(' '));
    assert.equal(r.stdout, '');
    assert.match(r.stderr, /^system-info: [^\n]+\n$/, 'one line');
  }
});

test('--watch refreshes until interrupted and exits cleanly', async () => {
  const child = spawn(process.execPath, [cli, 'memory', '--watch', '0.5'], { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (chunk) => { out += chunk; });
  await new Promise((resolve) => setTimeout(resolve, 1600));
  child.kill('SIGINT');
  const [code, signal] = await new Promise((resolve) => child.on('exit', (c, s) => resolve([c, s])));
  assert.equal(signal, null);
  assert.equal(code, 0);
  assert.ok((out.match(/^Memory /gm) || []).length >= 2, out);
});
