'use strict';
// The packed tarball is what users install: it must build and load on its own.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

const root = path.resolve(__dirname, '../..');

function run(cmd, args, cwd) {
  const r = spawnSync(cmd, args, { cwd, encoding: 'utf8', timeout: 240000 });
  assert.equal(r.status, 0, `${cmd} ${args.join(' ')}\n${r.stdout}\n${r.stderr}`);
  return r.stdout;
}

test('npm pack gives a tarball that installs, builds and loads in a fresh folder', { timeout: 300000 }, () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'system-info-pack-'));
  try {
    const [packed] = JSON.parse(run('npm', ['pack', '--json', '--pack-destination', dir], root));
    const files = packed.files.map((f) => f.path);
    assert.ok(files.includes('binding/src/frame.cpp') && files.includes('index.d.ts'));
    assert.ok(!files.some((f) => f.startsWith('build/') || f.includes('/test/')), 'no build output or tests');

    fs.writeFileSync(path.join(dir, 'package.json'), '{"name":"consumer","version":"1.0.0","private":true}\n');
    run('npm', ['install', '--offline', '--no-audit', '--no-fund', path.join(dir, packed.filename)], dir);

    const cjs = run(process.execPath, ['-e',
      "const m = require('system_info_node'); console.log(Object.keys(m).join(','), m.getMemoryInfo().total)"], dir);
    const [keys, total] = cjs.trim().split(' ');
    assert.deepEqual(keys.split(','), require('../../lib/names'));
    assert.equal(Number(total), require('../..').getMemoryInfo().total);

    const esm = run(process.execPath, ['--input-type=module', '-e',
      "import { getHostInfo } from 'system_info_node'; import * as p from 'system_info_node/promises';" +
      'console.log(getHostInfo().hostName === (await p.getHostInfo()).hostName)'], dir);
    assert.equal(esm.trim(), 'true');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
