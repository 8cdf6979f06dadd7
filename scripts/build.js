'use strict';
// Configures and builds the add-on (Release) with CMake. Used by `npm install`
// and, with --tests, by `npm test`. Options:
//   --tests        also build the C++ tests (needs GoogleTest)
//   --sanitize     build with AddressSanitizer and UBSan into build-sanitize/
const { execFileSync } = require('child_process');
const path = require('path');

const root = path.resolve(__dirname, '..');
const args = process.argv.slice(2);
const tests = args.includes('--tests');
const sanitize = args.includes('--sanitize');
const buildDir = path.join(root, sanitize ? 'build-sanitize' : 'build');

function run(cmd, cmdArgs) {
  execFileSync(cmd, cmdArgs, { stdio: 'inherit', cwd: root });
}

const jobs = String(Math.max(1, Math.min(require('os').availableParallelism?.() ?? 2, 8)));
run('cmake', [
  '-S', root, '-B', buildDir,
  `-DCMAKE_BUILD_TYPE=${sanitize ? 'Debug' : 'Release'}`,
  `-DSYSTEM_INFO_TESTS=${tests || sanitize ? 'ON' : 'OFF'}`,
  `-DSYSTEM_INFO_SANITIZE=${sanitize ? 'ON' : 'OFF'}`,
]);
run('cmake', ['--build', buildDir, '--parallel', jobs]);
module.exports = { buildDir };
