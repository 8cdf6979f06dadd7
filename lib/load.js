'use strict';
// Finds the native module for this machine: a local build (development, or a
// source build made by `system-info build`), else the prebuilt binary for this
// platform, architecture and C library, else an Error saying what to install.
//
// Bundlers that copy .node files (esbuild's --loader:.node=copy, webpack's
// node-loader) follow only require() calls with literal paths, so every
// prebuilt binary is named below by its literal path; a module missing from
// the table is still found in prebuilds/ by its computed path when the
// package is not bundled. The local build is required by a computed path on
// purpose: bundlers leave it alone, and in a bundle it is simply not there.
const fs = require('fs');
const path = require('path');

// Node's own require, for the computed paths: webpack turns a require() of an
// expression into a context module (and warns "the request of a dependency is
// an expression"), but leaves __non_webpack_require__ as node's require. The
// test is one webpack answers itself (typeof __webpack_require__), so that it
// drops the other branch unread; elsewhere (node, esbuild) the plain require
// is node's.
// eslint-disable-next-line camelcase, no-undef
const nodeRequire = typeof __webpack_require__ === 'function' ? __non_webpack_require__ : require;

// What a literal require of a binary gave: the module, or, from a bundler that
// emits binaries as files (webpack's asset/resource, esbuild's file loader),
// the emitted file's path or URL, relative to the bundle, which node then loads.
function loaded(value) {
  if (typeof value !== 'string') return value;
  let file = value;
  if (file.startsWith('file:')) file = require('url').fileURLToPath(file);
  else if (!path.isAbsolute(file)) file = path.join(typeof __dirname === 'string' ? __dirname : '.', file);
  return nodeRequire(file);
}

// An ES module bundle defines no __dirname; a bundle has no local build.
const root = typeof __dirname === 'string' ? path.join(__dirname, '..') : null;

const PREBUILT = {
  system_info_node: {
    'linux-x64-glibc': () => require('../prebuilds/linux-x64-glibc/system_info_node.node'),
    'linux-arm64-glibc': () => require('../prebuilds/linux-arm64-glibc/system_info_node.node'),
    'win32-x64': () => require('../prebuilds/win32-x64/system_info_node.node'),
  },
  system_info_async: {
    'linux-x64-glibc': () => require('../prebuilds/linux-x64-glibc/system_info_async.node'),
    'linux-arm64-glibc': () => require('../prebuilds/linux-arm64-glibc/system_info_async.node'),
    'win32-x64': () => require('../prebuilds/win32-x64/system_info_async.node'),
  },
  // Linux only for now (lib/metrics.js says so elsewhere).
  system_info_metrics: {
    'linux-x64-glibc': () => require('../prebuilds/linux-x64-glibc/system_info_metrics.node'),
    'linux-arm64-glibc': () => require('../prebuilds/linux-arm64-glibc/system_info_metrics.node'),
  },
};

// The directory names in prebuilds/ that binaries are made for.
const PREBUILT_TARGETS = Object.keys(PREBUILT.system_info_node);
const LINUX_TARGETS = PREBUILT_TARGETS.filter((t) => t.startsWith('linux-'));

// What a source build needs, per distribution.
const INSTALL_COMMANDS = {
  'Debian/Ubuntu': 'apt-get install cmake make g++',
  Fedora: 'dnf install cmake make gcc-c++',
  Alpine: 'apk add cmake make g++ linux-headers',
};

const PT_INTERP = 3;

// The program interpreter that the node executable names (its PT_INTERP), for
// a 64-bit little-endian ELF; null when that cannot be told.
function elfInterpreter(file) {
  let fd;
  try {
    fd = fs.openSync(file, 'r');
    const head = Buffer.alloc(64);
    if (fs.readSync(fd, head, 0, 64, 0) < 64) return null;
    if (head.readUInt32BE(0) !== 0x7f454c46 || head[4] !== 2 || head[5] !== 1) return null;
    const phoff = Number(head.readBigUInt64LE(0x20));
    const phentsize = head.readUInt16LE(0x36);
    const phnum = head.readUInt16LE(0x38);
    if (phentsize < 56 || phnum === 0 || phnum > 256) return null;
    const table = Buffer.alloc(phentsize * phnum);
    if (fs.readSync(fd, table, 0, table.length, phoff) < table.length) return null;
    for (let i = 0; i < phnum; i++) {
      const at = i * phentsize;
      if (table.readUInt32LE(at) !== PT_INTERP) continue;
      const offset = Number(table.readBigUInt64LE(at + 8));
      const size = Number(table.readBigUInt64LE(at + 32));
      if (size === 0 || size > 4096) return null;
      const text = Buffer.alloc(size);
      fs.readSync(fd, text, 0, size, offset);
      return text.toString('latin1').replace(/\0.*$/s, '');
    }
    return null;
  } catch {
    return null;
  } finally {
    if (fd !== undefined) fs.closeSync(fd);
  }
}

// "glibc" or "musl" for the C library this node runs on: the loader it was
// linked for names it (ld-linux-* or ld-musl-*); failing that, node's own
// diagnostic report, which gives a glibc version only on glibc.
function libcFamily(executable = process.execPath) {
  const interpreter = elfInterpreter(executable);
  if (interpreter) return /musl/.test(interpreter) ? 'musl' : 'glibc';
  const header = process.report && typeof process.report.getReport === 'function'
    ? process.report.getReport().header : {};
  return header.glibcVersionRuntime ? 'glibc' : 'musl';
}

function platformTarget(libc = process.platform === 'linux' ? libcFamily() : '') {
  if (process.platform !== 'linux') return `${process.platform}-${process.arch}`;
  return `linux-${process.arch}-${libc}`;
}

function noBinaryError(name, target, tried) {
  const covered = LINUX_TARGETS.map((t) => t.replace(/-glibc$/, '')).join(' and ');
  const lines = [
    `${name}: no binary of this add-on loads on ${target.replace(/-(glibc|musl)$/, ' ($1)')}.`,
    `Prebuilt binaries cover ${covered} with glibc 2.28 or later, and Windows x64 (win32-x64).`,
  ];
  if (target.startsWith('win32-')) {
    // No source build on Windows: the binary is cross-built with mingw-w64.
    lines.push('Windows builds are made with mingw-w64 on Linux (npm run prebuilds); other Windows ' +
      'architectures are not covered.');
  } else {
    lines.push('To build it from source here, install CMake, make and a C++17 compiler, then run ' +
      '`npx system-info build` in your project:',
    ...Object.entries(INSTALL_COMMANDS).map(([system, command]) => `  ${`${system}:`.padEnd(15)}${command}`));
  }
  if (tried.length > 0) lines.push('Tried:', ...tried.map((t) => `  ${t}`));
  const error = new Error(lines.join('\n'));
  error.code = 'ERR_SYSTEM_INFO_NO_BINARY';
  return error;
}

// ELF e_machine of each node architecture, 64-bit ones with ELFCLASS64.
const ELF_MACHINES = {
  x64: [62, 2], arm64: [183, 2], ia32: [3, 1], arm: [40, 1], ppc64: [21, 2], s390x: [22, 2], riscv64: [243, 2],
  loong64: [258, 2],
};

// True when `file` is an ELF file for another processor, word size or byte
// order than this node (glibc then says only "cannot open shared object
// file"); false when it is for this one or cannot be told.
function builtForAnotherArch(file, arch = process.arch) {
  const expected = ELF_MACHINES[arch];
  let fd;
  try {
    fd = fs.openSync(file, 'r');
    const head = Buffer.alloc(20);
    if (fs.readSync(fd, head, 0, 20, 0) < 20 || head.readUInt32BE(0) !== 0x7f454c46 || !expected) return false;
    const little = head[5] === 1;
    const machine = little ? head.readUInt16LE(18) : head.readUInt16BE(18);
    return machine !== expected[0] || head[4] !== expected[1] || little !== (require('os').endianness() === 'LE');
  } catch {
    return false;
  } finally {
    if (fd !== undefined) fs.closeSync(fd);
  }
}

// A binary's path as messages show it: relative to the package (absolute in
// an ES module bundle, which has no package folder).
function shownPath(file) {
  return root === null ? file : path.relative(root, file);
}

// A missing file is the usual case and says nothing. A binary that a source
// build would replace (built for another architecture, or for a newer C or
// C++ library than this system has) goes into the final message. Any other
// failure of a binary that is there (its initialisation, memory, access) is
// kept to be thrown as it is: build advice would hide it.
function attempt(file, loadIt, tried) {
  try {
    return { ok: true, value: loaded(loadIt()) };
  } catch (error) {
    if (error && error.code === 'MODULE_NOT_FOUND' && !fs.existsSync(file)) return { ok: false };
    const message = error && error.message ? error.message.split('\n')[0] : String(error);
    const otherArch = builtForAnotherArch(file);
    const why = otherArch ? `built for another architecture than ${process.arch}` : message;
    const shown = `${shownPath(file)}: ${why}`;
    tried.push(shown);
    const rebuildable = otherArch || /version `(GLIBC|GLIBCXX|CXXABI)_[^']*' not found/.test(message);
    return { ok: false, failure: rebuildable ? null : { error, file, shown } };
  }
}

// The first real failure, as thrown, with the other binaries tried below its
// own first line.
function realFailure({ error, file, shown }, tried) {
  const others = tried.filter((t) => t !== shown);
  if (error instanceof Error && others.length > 0) {
    error.message += `\n(system_info_node: that was ${shownPath(file)}; also tried:\n` +
      `${others.map((t) => `  ${t}`).join('\n')})`;
  }
  return error;
}

// Loads module <name> for a target such as linux-x64-glibc.
function loadFor(name, target) {
  const tried = [];
  let failure = null;
  if (root !== null) {
    const local = path.join(root, 'build', `${name}.node`);
    const built = attempt(local, () => nodeRequire(local), tried);
    if (built.ok) return built.value;
    failure = built.failure;
  }

  // Never hand a glibc binary to musl: only the exact target directory counts.
  if (PREBUILT_TARGETS.includes(target)) {
    const file = path.join(root ?? '.', 'prebuilds', target, `${name}.node`);
    const literal = PREBUILT[name] && PREBUILT[name][target];
    const found = attempt(file, literal || (() => nodeRequire(file)), tried);
    if (found.ok) return found.value;
    failure = failure || found.failure;
  }
  if (failure) throw realFailure(failure, tried);
  throw noBinaryError(name, target, tried);
}

// The entries load up to three modules; the platform is told once.
let target = null;
function load(name) {
  if (target === null) target = platformTarget();
  return loadFor(name, target);
}

module.exports = load;
Object.assign(module.exports, {
  loadFor, platformTarget, libcFamily, elfInterpreter, builtForAnotherArch, PREBUILT_TARGETS, INSTALL_COMMANDS,
});
