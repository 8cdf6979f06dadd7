'use strict';
// Reads the symbol versions a binary needs from its dynamic symbol table
// (objdump -T) and tells which of them would keep it from loading on the
// oldest glibc the prebuilt binaries promise: any glibc version above 2.28,
// and any libstdc++ (GLIBCXX, CXXABI) version at all, since libstdc++ is
// linked in statically.
const { spawnSync } = require('child_process');

const GLIBC_FLOOR = '2.28';

function compareVersions(a, b) {
  const pa = a.split('.').map(Number);
  const pb = b.split('.').map(Number);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const d = (pa[i] || 0) - (pb[i] || 0);
    if (d !== 0) return d;
  }
  return 0;
}

function dynamicSymbols(file) {
  // Debian's objdump reads both x86-64 and arm64 ELF files; the cross one is
  // the fallback where it does not.
  for (const tool of ['objdump', 'aarch64-linux-gnu-objdump']) {
    const r = spawnSync(tool, ['-T', file], { encoding: 'utf8' });
    if (r.status === 0) return r.stdout;
  }
  throw new Error(`objdump -T ${file} failed: is binutils installed?`);
}

// { glibc: highest glibc version needed, problems: ["name (VERSION)", ...] }
function glibcFloor(file) {
  const problems = [];
  let glibc = '0';
  for (const line of dynamicSymbols(file).split('\n')) {
    const m = /\((GLIBC|GLIBCXX|CXXABI)_([0-9.]+)\)\s+(\S+)/.exec(line);
    if (!m) continue;
    const [, family, version, symbol] = m;
    if (family === 'GLIBC') {
      if (compareVersions(version, glibc) > 0) glibc = version;
      if (compareVersions(version, GLIBC_FLOOR) > 0) problems.push(`${symbol} (GLIBC_${version})`);
    } else {
      problems.push(`${symbol} (${family}_${version})`);
    }
  }
  return { glibc, problems };
}

module.exports = { glibcFloor, GLIBC_FLOOR, compareVersions };
