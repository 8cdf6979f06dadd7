'use strict';
// The test command's own set-up: missing system packages are installed where
// that can be done (Debian or Ubuntu, as root), else the run stops at once
// with the command to run. Checked with a dpkg-query and an apt-get of the
// test's own on PATH.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');
const { PACKAGES } = require('../../scripts/setup');

const isDebian = (() => {
  try {
    return /^(ID|ID_LIKE)=.*\b(debian|ubuntu)\b/m.test(fs.readFileSync('/etc/os-release', 'utf8'));
  } catch {
    return false;
  }
})();

test('missing packages: installed as root, else one command to run', {
  skip: (!isDebian && 'needs Debian or Ubuntu') || (process.getuid() !== 0 && 'needs root to run as another user'),
}, (t) => {
  // World-readable, so that the unprivileged child can read the script.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'system-info-setup-'));
  fs.chmodSync(dir, 0o755);
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const setup = path.join(dir, 'setup.js');
  fs.copyFileSync(path.join(__dirname, '..', '..', 'scripts', 'setup.js'), setup);
  const log = path.join(dir, 'apt.log');
  const [absent, alsoAbsent] = [PACKAGES[3], PACKAGES[PACKAGES.length - 1]];
  fs.writeFileSync(path.join(dir, 'dpkg-query'), `#!/bin/sh
[ "$1" = --version ] && exit 0
for p in ${absent} ${alsoAbsent}; do [ "$3" = "$p" ] && exit 1; done
printf 'install ok installed'\n`, { mode: 0o755 });
  fs.writeFileSync(path.join(dir, 'apt-get'), `#!/bin/sh\necho "$@" >> ${log}\n`, { mode: 0o755 });
  fs.writeFileSync(log, '', { mode: 0o666 });
  const env = { ...process.env, PATH: `${dir}:${process.env.PATH}` };
  delete env.SYSTEM_INFO_SKIP_SETUP;

  const asUser = spawnSync(process.execPath, [setup], { env, encoding: 'utf8', uid: 65534, gid: 65534, cwd: dir });
  assert.equal(asUser.status, 1);
  assert.equal(asUser.stderr, `npm test needs packages this machine lacks; run: sudo apt-get install -y ${absent} ${alsoAbsent}\n`);
  assert.equal(fs.readFileSync(log, 'utf8'), '', 'nothing installed by a user');

  const asRoot = spawnSync(process.execPath, [setup], { env, encoding: 'utf8', cwd: dir });
  assert.equal(asRoot.status, 0, asRoot.stderr);
  assert.equal(fs.readFileSync(log, 'utf8'), `update\ninstall -y ${absent} ${alsoAbsent}\n`);

  // Nothing missing: nothing run.
  fs.writeFileSync(log, '');
  fs.writeFileSync(path.join(dir, 'dpkg-query'), "#!/bin/sh\nprintf 'install ok installed'\n", { mode: 0o755 });
  assert.equal(spawnSync(process.execPath, [setup], { env, cwd: dir }).status, 0);
  assert.equal(fs.readFileSync(log, 'utf8'), '');
});
