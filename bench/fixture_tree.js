'use strict';
// One machine in miniature with every collector present: the fixture trees
// of all exporter comparison cases (system_info_core/test/fixtures/exporter)
// merged into one directory. Where two cases hold the same file, the case
// first by name keeps it. Used by the scrape benchmark and the comparison on
// the merged tree.
const fs = require('fs');
const path = require('path');

const CASES = path.resolve(__dirname, '..', 'system_info_core', 'test', 'fixtures', 'exporter');
const ROOTS = ['proc', 'sys', 'root', 'udev', 'textfile'];

function caseNames() {
  return fs.readdirSync(CASES).filter((name) => fs.existsSync(path.join(CASES, name, 'collectors'))).sort();
}

function collectorsOf(name) {
  return fs.readFileSync(path.join(CASES, name, 'collectors'), 'utf8').split(/\s+/).filter(Boolean);
}

// Builds the merged tree in `target` (a fresh directory) and returns the
// options of a read of it and the collectors that its cases run.
function buildFixtureTree(target) {
  const collectors = new Set();
  for (const name of caseNames()) {
    for (const c of collectorsOf(name)) collectors.add(c);
    for (const root of ROOTS) {
      const from = path.join(CASES, name, root);
      // A root that is no directory is a case of its own (a textfile
      // directory that cannot be read), not part of a machine.
      if (!fs.existsSync(from) || !fs.statSync(from).isDirectory()) continue;
      fs.cpSync(from, path.join(target, root), { recursive: true, force: false, errorOnExist: false });
    }
  }
  for (const root of ROOTS) fs.mkdirSync(path.join(target, root), { recursive: true });
  const options = {
    procfs: path.join(target, 'proc'), sysfs: path.join(target, 'sys'), rootfs: path.join(target, 'root'),
    udevData: path.join(target, 'udev'), textfile: { directory: path.join(target, 'textfile') },
  };
  return { options, collectors: [...collectors].sort() };
}

module.exports = { buildFixtureTree, caseNames, collectorsOf, CASES };
