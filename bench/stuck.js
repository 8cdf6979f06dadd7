'use strict';
// getDiskInfo, synchronous and promised, with file systems in the mount
// table that never answer (FUSE mounts whose daemon never reads, made in a
// mount namespace of the bench's own): the stuck ones are asked side by side
// under one deadline of 1 s, so five cost about what one does. Needs root and
// /dev/fuse. (The tests check the outcome; the time is shown here.)
const fs = require('fs');
const os = require('os');
const path = require('path');

function run() {
  const { canMount, inMountNamespace } = require('../binding/test/mount_namespace');
  if (!canMount) {
    console.log('\ngetDiskInfo with stuck file systems: skipped (needs root, unshare -m and /dev/fuse)');
    return { skipped: true };
  }
  // The synchronous call, then the promised one, in a node of their own.
  const timed = `
    const now = () => Number(process.hrtime.bigint()) / 1e6;
    const info = require(${JSON.stringify(path.join(__dirname, '..'))});
    const promises = require(${JSON.stringify(path.join(__dirname, '..', 'promises.js'))});
    let start = now();
    const listed = info.getDiskInfo().disks.length;
    const syncMs = now() - start;
    start = now();
    promises.getDiskInfo().then(() => {
      console.log(JSON.stringify({ listed, syncMs, promisedMs: now() - start }));
      process.exit(0);
    });`;
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'si-bench-stuck-'));
  let out;
  try {
    const r = inMountNamespace(`
      // Each count in a fresh node: a stuck query from an earlier call keeps
      // its volume out of later calls of the process without asking it.
      const fresh = () => {
        const child = spawnSync(process.execPath, ['-e', process.env.TIMED], { encoding: 'utf8', timeout: 60000 });
        if (child.status !== 0) throw new Error(child.stderr);
        return JSON.parse(child.stdout);
      };
      out.stuck = { 0: fresh() };
      const fuses = [];
      for (let i = 0; i < 5; i++) {
        const dir = process.env.BASE + '/stuck' + i;
        fs.mkdirSync(dir);
        const fuse = fs.openSync('/dev/fuse', 'r+');
        fuses.push(fuse);
        sh('mount', ['-i', '-t', 'fuse', '-o', 'fd=3,rootmode=40000,user_id=0,group_id=0', '/dev/stuck' + i, dir],
          { stdio: ['ignore', 'ignore', 'pipe', fuse] });
        if (i === 0 || i === 4) out.stuck[i + 1] = fresh();
      }
      for (const fuse of fuses) fs.closeSync(fuse);
      for (let i = 0; i < 5; i++) sh('umount', ['-l', process.env.BASE + '/stuck' + i]);
    `, { BASE: base, TIMED: timed });
    if (r.status !== 0) throw new Error(`stuck file systems: ${r.stderr}`);
    out = JSON.parse(r.stdout);
  } finally {
    fs.rmSync(base, { recursive: true, force: true });
  }
  console.log('\ngetDiskInfo with file systems that never answer (deadline 1 s)\n');
  const row = (what, f) => console.log(`${what}: sync ${f.syncMs.toFixed(0)} ms, promises ${f.promisedMs.toFixed(0)} ms `
    + `(${f.listed} volumes listed)`);
  row('none stuck', out.stuck[0]);
  row('1 stuck', out.stuck[1]);
  row('5 stuck', out.stuck[5]);
  return out;
}

if (require.main === module) run();

module.exports = { run };
