'use strict';
// Builds the libFuzzer targets with clang (ASan + UBSan) into build-fuzz/ and
// runs each for a bounded time from its committed seed corpus. New inputs go
// to a scratch folder; a crash leaves its input in build-fuzz/artifacts/.
// Usage: node scripts/fuzz.js [seconds-per-target, default 20]
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');

const root = path.resolve(__dirname, '..');
const seconds = Number(process.argv[2] || 20);
const buildDir = path.join(root, 'build-fuzz');
const run = (cmd, args) => execFileSync(cmd, args, { stdio: 'inherit', cwd: root });

run('cmake', ['-S', root, '-B', buildDir, '-DCMAKE_BUILD_TYPE=RelWithDebInfo', '-DSYSTEM_INFO_FUZZ=ON',
  '-DSYSTEM_INFO_TESTS=OFF', '-DCMAKE_C_COMPILER=clang', '-DCMAKE_CXX_COMPILER=clang++']);
run('cmake', ['--build', buildDir, '--parallel', '4']);

const artifacts = path.join(buildDir, 'artifacts') + path.sep;
fs.mkdirSync(artifacts, { recursive: true });
const targets = fs.readdirSync(path.join(root, 'fuzz')).filter((f) => /^fuzz_.*\.cpp$/.test(f)).map((f) => f.slice(0, -4));
for (const target of targets) {
  const corpus = path.join(root, 'fuzz', 'corpus', target.slice(5));
  if (!fs.existsSync(corpus)) throw new Error(`${target} has no seed corpus at ${corpus}`);
  const scratch = fs.mkdtempSync(path.join(buildDir, `${target}-`));
  console.log(`\n== ${target}: ${seconds} s`);
  run(path.join(buildDir, 'fuzz', target), [`-max_total_time=${seconds}`, '-timeout=10', '-rss_limit_mb=2048',
    '-print_final_stats=1', `-artifact_prefix=${artifacts}`, scratch, corpus]);
  fs.rmSync(scratch, { recursive: true, force: true });
}
