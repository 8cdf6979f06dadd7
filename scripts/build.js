'use strict';
// Configures and builds the add-on (Release) with CMake into build/, which the
// loader tries first. Run by `npm start` and `npm test` here, and by
// `system-info build` where an installed package has no prebuilt binary for
// the machine (installing runs nothing). Options:
//   --tests        also build the C++ tests (needs GoogleTest)
//   --sanitize     build with AddressSanitizer and UBSan into build-sanitize/
// A missing tool or a failed build ends with one paragraph on stderr saying
// what is missing and how to get it, and a non-zero exit; never a stack.
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');

const root = path.resolve(__dirname, '..');

const { INSTALL_COMMANDS, platformTarget } = require('../lib/load');

const INSTALL_HINT = Object.entries(INSTALL_COMMANDS).map(([system, command]) => `${system}: ${command}`).join('; ');

class BuildFailure extends Error {}

function onPath(command, env = process.env) {
  if (command.includes('/')) return fs.existsSync(command) ? command : null;
  for (const dir of (env.PATH || '').split(path.delimiter)) {
    if (!dir) continue;
    const candidate = path.join(dir, command);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      if (fs.statSync(candidate).isFile()) return candidate;
    } catch {
      // not in this directory
    }
  }
  return null;
}

// The first word of $CXX / $CC when set (CMake reads them too), else the
// usual names.
function compiler(variable, names) {
  const chosen = process.env[variable] && process.env[variable].trim().split(/\s+/)[0];
  return chosen ? onPath(chosen) : names.map((n) => onPath(n)).find(Boolean) || null;
}

// What the build needs that this machine lacks, as names a user recognises.
function missingTools({ crossPrefix } = {}) {
  const missing = [];
  if (!onPath('cmake')) missing.push('cmake');
  if (!onPath('make')) missing.push('make');
  if (crossPrefix) {
    if (!onPath(`${crossPrefix}g++`) || !onPath(`${crossPrefix}gcc`)) missing.push(`${crossPrefix}g++`);
  } else {
    if (!compiler('CXX', ['c++', 'g++', 'clang++'])) missing.push('a C++ compiler');
    if (!compiler('CC', ['cc', 'gcc', 'clang'])) missing.push('a C compiler');
  }
  return missing;
}

// Node-API headers: the ones installed next to this node, else the
// node-api-headers package (a dependency), which carries the same headers.
function nodeApiInclude({ preferPackage = false } = {}) {
  const nextToNode = path.resolve(process.execPath, '..', '..', 'include', 'node');
  let packaged = null;
  try {
    packaged = path.join(path.dirname(require.resolve('node-api-headers/package.json', { paths: [root] })),
      'include');
  } catch {
    // not installed
  }
  const candidates = preferPackage ? [packaged, nextToNode] : [nextToNode, packaged];
  return candidates.find((dir) => dir && fs.existsSync(path.join(dir, 'node_api.h'))) || null;
}

function cacheEntry(text, key) {
  const match = new RegExp(`^${key}:[A-Z]+=(.*)$`, 'm').exec(text);
  return match ? match[1] : null;
}

// A cache written for another source folder (the package moved) or for a
// compiler that is gone makes CMake fail; such a cache is dropped and the
// build configured afresh.
function dropStaleCache(buildDir) {
  const cacheFile = path.join(buildDir, 'CMakeCache.txt');
  let text;
  try {
    text = fs.readFileSync(cacheFile, 'utf8');
  } catch {
    return false;
  }
  const home = cacheEntry(text, 'CMAKE_HOME_DIRECTORY');
  const cxx = cacheEntry(text, 'CMAKE_CXX_COMPILER');
  const stale = (home !== null && path.resolve(home) !== root) || (cxx !== null && cxx !== '' && !fs.existsSync(cxx));
  if (!stale) return false;
  fs.rmSync(cacheFile, { force: true });
  fs.rmSync(path.join(buildDir, 'CMakeFiles'), { recursive: true, force: true });
  return true;
}

// CMake's progress goes to stderr, so that a caller's stdout (npm pack --json
// runs the prebuild) carries only what it asked for.
function run(cmd, args) {
  const r = spawnSync(cmd, args, { stdio: ['ignore', 2, 2], cwd: root });
  if (r.error) throw new BuildFailure(`${cmd} could not be started (${r.error.message})`);
  if (r.status !== 0) {
    throw new BuildFailure(args[0] === '--build' ? 'the compiler stopped with the errors above'
      : 'CMake could not configure the build (its errors are above)');
  }
}

const defaultJobs = () => String(Math.max(1, Math.min(require('os').availableParallelism?.() ?? 2, 8)));

// Configures (every time, so that a changed header directory or option takes
// effect) and builds one build folder.
function cmakeBuild({ buildDir, defines = {}, jobs = defaultJobs(), crossPrefix } = {}) {
  const missing = missingTools({ crossPrefix });
  if (missing.length > 0) {
    const list = missing.length === 1 ? missing[0] : `${missing.slice(0, -1).join(', ')} and ${missing.at(-1)}`;
    throw new BuildFailure(`${list} ${missing.length === 1 ? 'is' : 'are'} not installed`);
  }
  const include = defines.NODE_API_INCLUDE_DIR || nodeApiInclude();
  if (!include) {
    throw new BuildFailure('no Node-API headers were found next to node, and the node-api-headers package ' +
      'is not installed (run npm install without --omit=optional and --no-optional)');
  }
  if (dropStaleCache(buildDir)) process.stderr.write(`system_info_node: ${buildDir} was configured elsewhere; configuring afresh\n`);
  process.stderr.write(`system_info_node: building ${path.relative(root, buildDir)} with the Node-API headers in ${include}\n`);
  const flags = Object.entries({ ...defines, NODE_API_INCLUDE_DIR: include }).map(([k, v]) => `-D${k}=${v}`);
  run('cmake', ['-S', root, '-B', buildDir, ...flags]);
  run('cmake', ['--build', buildDir, '--parallel', jobs]);
}

function failureParagraph(reason) {
  return `system_info_node: cannot build the add-on from source on ${platformTarget()}: ${reason}. ` +
    `A source build needs CMake, make and a C++17 compiler (${INSTALL_HINT}); install them, then run ` +
    '`npx system-info build` again.';
}

// Returns the exit status: 0 built, 1 could not build (said in one paragraph).
function main(args = process.argv.slice(2)) {
  const tests = args.includes('--tests');
  const sanitize = args.includes('--sanitize');
  const buildDir = path.join(root, sanitize ? 'build-sanitize' : 'build');
  try {
    cmakeBuild({
      buildDir,
      defines: {
        CMAKE_BUILD_TYPE: sanitize ? 'Debug' : 'Release',
        SYSTEM_INFO_TESTS: tests || sanitize ? 'ON' : 'OFF',
        SYSTEM_INFO_SANITIZE: sanitize ? 'ON' : 'OFF',
      },
    });
  } catch (error) {
    if (!(error instanceof BuildFailure)) throw error;
    process.stderr.write(`\n${failureParagraph(error.message)}\n`);
    return 1;
  }
  return 0;
}

if (require.main === module) process.exitCode = main();

module.exports = { root, main, cmakeBuild, nodeApiInclude, dropStaleCache, missingTools, BuildFailure };
