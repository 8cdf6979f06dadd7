'use strict';
// What the loader says when no binary loads. Build advice belongs only to a
// binary that is missing, built for another architecture or for a newer C
// library than this one; when a binary is there and fails otherwise (its
// initialisation), the error's first line is that failure. Each case is a
// scratch copy of the package's loader beside the binaries it is to find:
// real modules, one patched to another machine or a glibc that does not
// exist, and one whose initialisation throws.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');
const { nodeApiInclude } = require('../../scripts/build');

const root = path.resolve(__dirname, '../..');
const built = path.join(root, 'build', 'system_info_node.node');
const target = `linux-${process.arch}-glibc`;
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), `system-info-loader-${process.pid}-`));
test.after(() => fs.rmSync(scratch, { recursive: true, force: true }));

// The add-on, with its ELF machine changed to another processor's.
function otherArch() {
  const bytes = fs.readFileSync(built);
  bytes.writeUInt16LE(bytes.readUInt16LE(18) === 183 ? 62 : 183, 18);
  return bytes;
}

// The add-on asking for a glibc version no glibc has.
function tooNewForGlibc() {
  const bytes = fs.readFileSync(built);
  const at = bytes.indexOf('GLIBC_2.14\0');
  assert.ok(at > 0, 'the add-on asks for GLIBC_2.14');
  bytes.write('GLIBC_2.99', at);
  return bytes;
}

// A module whose initialisation fails as the add-on's does when memory runs
// out while it registers its functions.
let failing = null;
function initFails() {
  if (failing) return failing;
  const source = path.join(scratch, 'failing.c');
  fs.writeFileSync(source, `#include <node_api.h>
    __attribute__((visibility("default"))) napi_value napi_register_module_v1(napi_env env, napi_value exports) {
      (void)exports;
      napi_throw_error(env, "GenericFailure", "Failed to register export \`getCurrentNetwork\`");
      return NULL;
    }`);
  const out = path.join(scratch, 'failing.node');
  const r = spawnSync('cc', ['-shared', '-fPIC', '-I', nodeApiInclude(), '-o', out, source], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  failing = fs.readFileSync(out);
  return failing;
}

// A scratch package: lib/load.js, with `files` (relative path -> bytes)
// beside it.
let packages = 0;
function scratchPackage(files) {
  const dir = path.join(scratch, `pkg${packages++}`);
  fs.mkdirSync(path.join(dir, 'lib'), { recursive: true });
  fs.copyFileSync(path.join(root, 'lib', 'load.js'), path.join(dir, 'lib', 'load.js'));
  for (const [file, bytes] of Object.entries(files)) {
    fs.mkdirSync(path.join(dir, path.dirname(file)), { recursive: true });
    fs.writeFileSync(path.join(dir, file), bytes);
  }
  return dir;
}

function loadIn(dir) {
  const script = `try { require(${JSON.stringify(path.join(dir, 'lib', 'load.js'))})('system_info_node');` +
    " console.log('{}'); } catch (e) { console.log(JSON.stringify({ code: e.code, message: e.message })); }";
  const r = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 60000 });
  assert.equal(r.status, 0, r.stderr);
  return JSON.parse(r.stdout);
}

const ADVICE = /^system_info_node: no binary of this add-on loads on linux-\S+ \(glibc\)\.\n/;

test('build advice only where a build would help; otherwise the first line is the real failure', () => {
  const local = 'build/system_info_node.node';
  const prebuilt = `prebuilds/${target}/system_info_node.node`;
  const cases = [
    { what: 'no binary', files: {}, advice: true },
    { what: 'a build for another architecture', files: { [local]: otherArch() }, advice: true,
      tried: `${local}: built for another architecture than ${process.arch}` },
    { what: 'a prebuilt too new for this glibc', files: { [prebuilt]: tooNewForGlibc() }, advice: true,
      tried: "version `GLIBC_2.99' not found" },
    { what: 'a build whose initialisation fails', files: { [local]: initFails() },
      first: 'Failed to register export `getCurrentNetwork`', code: 'GenericFailure' },
    { what: 'a prebuilt whose initialisation fails, beside a build for another architecture',
      files: { [local]: otherArch(), [prebuilt]: initFails() },
      first: 'Failed to register export `getCurrentNetwork`', code: 'GenericFailure', tried: local },
    { what: 'a build whose initialisation fails, and a prebuilt that loads', files: { [local]: initFails(),
      [prebuilt]: fs.readFileSync(built) }, loads: true },
  ];
  for (const c of cases) {
    const error = loadIn(scratchPackage(c.files));
    if (c.loads) {
      assert.deepEqual(error, {}, c.what);
      continue;
    }
    if (c.advice) {
      assert.equal(error.code, 'ERR_SYSTEM_INFO_NO_BINARY', c.what);
      assert.match(error.message, ADVICE, c.what);
    } else {
      assert.equal(error.code, c.code, c.what);
      assert.equal(error.message.split('\n')[0], c.first, c.what);
      assert.doesNotMatch(error.message, /no binary of this add-on loads|system-info build|apt-get/, c.what);
    }
    if (c.tried) assert.ok(error.message.includes(c.tried), `${c.what}: ${c.tried} in\n${error.message}`);
  }
});
