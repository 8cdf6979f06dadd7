'use strict';
// The export names are written out by hand in several files; each must list
// exactly the functions the add-on attaches, in its order.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');

const root = path.resolve(__dirname, '../..');
const native = require(root);
const names = require('../../lib/names');
const attached = Object.keys(native);

test('lib/names.js is the add-on\'s export table', () => {
  assert.deepEqual(names, attached);
  for (const name of attached) assert.equal(typeof native[name], 'function', name);
});

test('the ES modules export every function by name, and nothing else', async () => {
  const cases = [
    { file: 'index.mjs', same: (name, value) => value === native[name] },
    { file: 'promises.mjs', same: (name, value) => value === require(path.join(root, 'promises.js'))[name] },
  ];
  for (const { file, same } of cases) {
    const esm = await import(path.join(root, file));
    const named = Object.keys(esm).filter((key) => key !== 'default');
    assert.deepEqual(named.sort(), [...attached].sort(), file);
    for (const name of attached) {
      assert.equal(typeof esm[name], 'function', `${file} ${name}`);
      assert.ok(same(name, esm[name]), `${file} ${name} is the entry's own function`);
    }
  }
});

test('the promises entry offers every function', () => {
  const promises = require(path.join(root, 'promises.js'));
  for (const name of attached) assert.equal(typeof promises[name], 'function', name);
});

test('the type declarations declare every function, in export order', () => {
  for (const file of ['index.d.ts', 'promises.d.ts']) {
    const text = fs.readFileSync(path.join(root, file), 'utf8');
    const declared = [...text.matchAll(/^export (?:declare )?function (\w+)\(/gm)].map((m) => m[1]);
    assert.deepEqual(declared, attached, file);
  }
});
