'use strict';
// The declarations must say what the modules do: a TypeScript project that
// type-checks against them must also run. Each entry is compiled the ways
// users compile it, into a project of its own, and run.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

const root = path.resolve(__dirname, '../..');
const tsc = path.join(root, 'node_modules', 'typescript', 'bin', 'tsc');

// What each entry's source uses: named imports, and one value of each.
const ENTRIES = [
  { specifier: 'system_info_node', names: ['getMemoryInfo'], use: 'String(getMemoryInfo().total > 0)' },
  { specifier: 'system_info_node/promises', names: ['getMemoryInfo'], use: 'String((await getMemoryInfo()).total > 0)' },
  { specifier: 'system_info_node/metrics', names: ['collect', 'prometheus', 'prometheusAsync'],
    use: 'String(collect().length > 0 && prometheus().length > 0 && !/^process_/m.test(await prometheusAsync({ processFamilies: false })))' },
];

function project(t, type) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'system-info-ts-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  fs.mkdirSync(path.join(dir, 'node_modules'));
  fs.symlinkSync(root, path.join(dir, 'node_modules', 'system_info_node'));
  fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify({ name: 'consumer', private: true, type }));
  return dir;
}

function compile(dir, source, options) {
  fs.writeFileSync(path.join(dir, 'main.ts'), source);
  return spawnSync(process.execPath, [tsc, '--strict', '--target', 'es2022', ...options, 'main.ts'],
  { cwd: dir, encoding: 'utf8' });
}

const body = (entry, head) =>
  `${head}\nasync function main(): Promise<void> { console.log(${entry.use}); }\nvoid main();\n`;

// Compiled to CommonJS without esModuleInterop, the way many projects still
// are: named and namespace imports work; a default import must not
// type-check, since at run time it reads a `default` no entry has.
for (const entry of ENTRIES) {
  test(`${entry.specifier}: CommonJS output without esModuleInterop`, (t) => {
    const dir = project(t, 'commonjs');
    const options = ['--module', 'commonjs', '--moduleResolution', 'node10'];
    for (const head of [`import { ${entry.names.join(', ')} } from '${entry.specifier}';`,
      `import * as m from '${entry.specifier}';\nconst { ${entry.names.join(', ')} } = m;`]) {
      const r = compile(dir, body(entry, head), options);
      assert.equal(r.status, 0, `${head}\n${r.stdout}${r.stderr}`);
      const run = spawnSync(process.execPath, ['main.js'], { cwd: dir, encoding: 'utf8' });
      assert.equal(run.status, 0, run.stderr);
      assert.equal(run.stdout.trim(), 'true', head);
    }
    const wrong = compile(dir, body(entry, `import m from '${entry.specifier}';\nconst { ${entry.names.join(', ')} } = m;`),
      options);
    assert.notEqual(wrong.status, 0, 'a default import type-checked that would fail at run time');
    assert.match(wrong.stdout, /has no default export/);
  });

  // Node's own module rules: an ES module project gets the named exports and
  // a default export that is the whole entry.
  test(`${entry.specifier}: ES module output under nodenext`, (t) => {
    const dir = project(t, 'module');
    const head = `import whole, { ${entry.names.join(', ')} } from '${entry.specifier}';\n` +
      `if (whole.${entry.names[0]} !== ${entry.names[0]}) throw new Error('default differs');`;
    const r = compile(dir, body(entry, head), ['--module', 'nodenext', '--moduleResolution', 'nodenext']);
    assert.equal(r.status, 0, r.stdout + r.stderr);
    const run = spawnSync(process.execPath, ['main.js'], { cwd: dir, encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
    assert.equal(run.stdout.trim(), 'true');
  });
}
