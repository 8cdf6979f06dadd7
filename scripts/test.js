'use strict';
// Runs every test: builds if needed, then the C++ tests (CTest), the same C++
// tests under valgrind memcheck and built with AddressSanitizer and UBSan (and
// that add-on loaded into node with the sanitizer runtime), the type check of the
// declarations, a short run of every fuzz target, and the JavaScript tests.
// SYSTEM_INFO_SKIP_VALGRIND=1, SYSTEM_INFO_SKIP_SANITIZE=1 and SYSTEM_INFO_SKIP_FUZZ=1 leave
// those passes
// out while iterating.
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');

const root = path.resolve(__dirname, '..');
const run = (cmd, args) => execFileSync(cmd, args, { stdio: 'inherit', cwd: root });

// The system's packages first: installed where that can be done, else a stop
// with the command to run.
require('./setup').ensure();

if (!fs.existsSync(path.join(root, 'node_modules', 'typescript'))) {
  run('npm', ['ci', '--ignore-scripts', '--no-audit', '--no-fund']);
}
run(process.execPath, [path.join(__dirname, 'build.js'), '--tests']);
run('ctest', ['--test-dir', path.join(root, 'build'), '--output-on-failure']);
if (!process.env.SYSTEM_INFO_SKIP_VALGRIND) {
  for (const binary of ['system_info_core/system_info_core_tests', 'binding/system_info_node_tests',
    'binding/system_info_async_tests']) {
    run('valgrind', ['--quiet', '--leak-check=full', '--show-leak-kinds=definite,indirect',
      '--errors-for-leak-kinds=definite,indirect', '--error-exitcode=1', path.join(root, 'build', binary),
      '--gtest_brief=1']);
  }
}
if (!process.env.SYSTEM_INFO_SKIP_SANITIZE) {
  run(process.execPath, [path.join(__dirname, 'build.js'), '--sanitize']);
  run('ctest', ['--test-dir', path.join(root, 'build-sanitize'), '--output-on-failure']);
  // The sanitized add-on inside node: every function and failure path, no
  // ASan report, no leak of ours.
  run(process.execPath, [path.join(__dirname, 'asan-node.js')]);
}
run(process.execPath, [path.join(root, 'node_modules', 'typescript', 'bin', 'tsc'), '--strict', '--noEmit',
  '--module', 'nodenext', '--moduleResolution', 'nodenext', '--target', 'es2022',
  path.join(root, 'binding', 'test', 'typescript', 'usage.ts')]);
if (!process.env.SYSTEM_INFO_SKIP_FUZZ) {
  run(process.execPath, [path.join(__dirname, 'fuzz.js'), process.env.SYSTEM_INFO_FUZZ_SECONDS || '15']);
}
const testDir = path.join(root, 'binding', 'test');
const jsTests = fs.readdirSync(testDir).filter((f) => f.endsWith('.test.js')).map((f) => path.join(testDir, f));
run(process.execPath, ['--test', ...jsTests]);
