'use strict';
// getDiskInfo against real mounts made in a private mount namespace of the
// test's own (nothing reaches the machine's mount table): bind mounts of files
// and directories, and a FUSE file system whose daemon never answers.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync, execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const root = path.resolve(__dirname, '..', '..');
const canMount = process.getuid?.() === 0 && fs.existsSync('/dev/fuse') &&
  spawnSync('unshare', ['-m', 'true']).status === 0;
const skip = canMount ? false : 'needs root, unshare -m and /dev/fuse';

// Runs `body` (JavaScript text) in node inside a new private mount
// namespace; `info`, `fs`, `sh` (run a command, throw on failure) and `out`
// (the object printed as JSON) are in scope.
function inMountNamespace(body, extra = {}) {
  const script = `
    const fs = require('fs');
    const { spawnSync } = require('child_process');
    const sh = (cmd, args, options = {}) => {
      const r = spawnSync(cmd, args, { stdio: ['ignore', 'ignore', 'pipe'], ...options });
      if (r.status !== 0) throw new Error(cmd + ' ' + args.join(' ') + ': ' + r.stderr);
    };
    sh('mount', ['--make-rprivate', '/']);
    const info = require(${JSON.stringify(root)});
    const out = {};
    const disks = (d) => d.disks.map((x) => [x.name, x.mount]);
    // The add-on's helper threads that are alive.
    const comm = (t) => { try { return fs.readFileSync('/proc/self/task/' + t + '/comm', 'utf8'); } catch { return ''; } };
    const threads = () => fs.readdirSync('/proc/self/task').filter((t) => comm(t) === 'volume-query\\n').length;
    (async () => { ${body} })().then(() => process.stdout.write(JSON.stringify(out)),
      (e) => { process.stderr.write(String(e && e.stack)); process.exit(1); });`;
  return spawnSync('unshare', ['-m', '--propagation', 'private', process.execPath, '-e', script],
    { encoding: 'utf8', timeout: 60000, killSignal: 'SIGKILL', env: { ...process.env, ...extra } });
}

function json(result) {
  assert.equal(result.signal, null, `killed: ${result.stderr}`);
  assert.equal(result.status, 0, result.stderr);
  return JSON.parse(result.stdout);
}

test('bind mounts of files and directories add no volume and no space', { skip }, () => {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'disk-binds-'));
  try {
    const out = json(inMountNamespace(`
      const base = process.env.BASE;
      const before = info.getDiskInfo();
      // A directory of a listed volume, bound 20 times; a directory bound on
      // itself as "ip netns add" does with /run/netns; a file bound on a file.
      const source = before.disks[0].mount;
      for (let i = 0; i < 20; i++) {
        fs.mkdirSync(base + '/bind' + i);
        sh('mount', ['--bind', source, base + '/bind' + i]);
      }
      fs.mkdirSync(base + '/netns');
      sh('mount', ['--bind', base + '/netns', base + '/netns']);
      fs.writeFileSync(base + '/hosts-source', 'x');
      fs.writeFileSync(base + '/hosts', '');
      sh('mount', ['--bind', base + '/hosts-source', base + '/hosts']);
      out.mounts = fs.readFileSync('/proc/self/mountinfo', 'utf8').split('\\n')
        .filter((l) => l.includes(base)).length;
      const after = info.getDiskInfo();
      out.before = disks(before);
      out.after = disks(after);
      out.totals = [before.totalSpace, after.totalSpace];
    `, { BASE: base }));
    assert.equal(out.mounts, 22);
    assert.ok(out.before.length > 0);
    assert.deepEqual(out.after, out.before);
    assert.equal(out.totals[1], out.totals[0]);
  } finally {
    fs.rmSync(base, { recursive: true, force: true });
  }
});

test('a volume under a directory another mount covers is no volume', { skip }, (t) => {
  withLoopImage('disk-covered-', 64 << 20, { ext4: true }, (base, loop) => {
    if (!loop) {
      t.skip('no loop device');
      return;
    }
    const out = json(inMountNamespace(`
      const dir = process.env.BASE + '/vol a';
      fs.mkdirSync(dir + '/sub', { recursive: true });
      sh('mount', [process.env.LOOP, dir + '/sub']);
      const disk = info.getDiskInfo();
      out.mounted = disks(disk);
      out.totalMounted = disk.totalSpace;
      // A tmpfs over the directory above, with a "sub" of its own: the ext4
      // volume cannot be reached any more.
      sh('mount', ['-t', 'tmpfs', '-o', 'size=64g', 'tmpfs', dir]);
      fs.mkdirSync(dir + '/sub');
      const covered = info.getDiskInfo();
      out.covered = disks(covered);
      out.totalCovered = covered.totalSpace;
      out.lines = fs.readFileSync('/proc/self/mountinfo', 'utf8').split('\\n')
        .filter((l) => l.includes(process.env.BASE)).length;
      sh('umount', [dir]);
      sh('umount', [dir + '/sub']);
    `, { BASE: base, LOOP: loop }));
    const volume = [loop, `${base}/vol a/sub`];
    assert.ok(out.mounted.some((d) => d[0] === volume[0] && d[1] === volume[1]), JSON.stringify(out.mounted));
    assert.equal(out.lines, 2);
    assert.deepEqual(out.covered, out.mounted.filter((d) => d[1] !== volume[1]));
    assert.ok(out.totalCovered <= out.totalMounted, `${out.totalCovered} > ${out.totalMounted}`);
  });
});

// A FUSE mount whose daemon (this very process, holding /dev/fuse) never
// reads a request: stat and statvfs there block until the daemon dies. It is
// fuseblk over a loop device where one can be had, else plain FUSE naming a
// device as its source; both count as local disks.
function stuckMount() {
  return `
    const dir = process.env.STUCK_DIR;
    const loop = process.env.STUCK_LOOP;
    const fuse = fs.openSync('/dev/fuse', 'r+');
    const options = 'fd=3,rootmode=40000,user_id=0,group_id=0';
    sh('mount', loop ? ['-i', '-t', 'fuseblk', '-o', options + ',blksize=4096', loop, dir]
      : ['-i', '-t', 'fuse', '-o', options, '/dev/stuck0', dir], { stdio: ['ignore', 'ignore', 'pipe', fuse] });
    out.mounted = fs.readFileSync('/proc/self/mountinfo', 'utf8').includes(' ' + dir + ' ');
  `;
}

// A scratch directory and, beside it, an image of `bytes` (ext4 when asked)
// on a loop device; `loop` is '' where none can be had.
function withLoopImage(prefix, bytes, { ext4 = false }, run) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const image = `${dir}.img`;
  let loop = '';
  try {
    fs.writeFileSync(image, '');
    fs.truncateSync(image, bytes);
    if (ext4) execFileSync('mkfs.ext4', ['-q', '-F', image]);
    try {
      loop = execFileSync('losetup', ['-f', '--show', image], { encoding: 'utf8' }).trim();
    } catch {
      loop = '';
    }
    run(dir, loop);
  } finally {
    if (loop) spawnSync('losetup', ['-d', loop]);
    fs.rmSync(image, { force: true });
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

function withStuckDirectory(run) {
  withLoopImage('disk-stuck-', 1 << 20, {}, (dir, loop) => run({ STUCK_DIR: dir, STUCK_LOOP: loop }));
}

test('a file system that never answers is left out and the call returns', { skip }, () => {
  withStuckDirectory((env) => {
    const out = json(inMountNamespace(`
      let start = Date.now();
      out.before = disks(info.getDiskInfo());
      out.beforeMs = Date.now() - start;
      ${stuckMount()}
      start = Date.now();
      out.first = disks(info.getDiskInfo());
      out.firstMs = Date.now() - start;
      out.threadsAfterFirst = threads();
      start = Date.now();
      out.snapshot = disks(info.getAllSystemInfo().disk);
      for (let i = 0; i < 3; i++) info.getDiskInfo();
      out.threadsLater = threads();
      // The daemon dies: the pending query fails (ENOTCONN) and returns.
      fs.closeSync(fuse);
      out.afterDeath = disks(info.getDiskInfo());
      sh('umount', ['-l', dir]);
    `, env));
    assert.ok(out.mounted, 'the stuck mount was made');
    assert.ok(out.before.length > 0);
    // The stuck volume costs its 1 s limit, beside the call's own time
    // (seconds on a busy machine, which also reads the whole process table).
    assert.ok(out.firstMs < 2 * out.beforeMs + 2500, `getDiskInfo took ${out.firstMs} ms (${out.beforeMs} ms before)`);
    assert.deepEqual(out.first, out.before);
    assert.deepEqual(out.snapshot, out.before);
    // The helper left in the kernel is not joined by another per call.
    assert.equal(out.threadsAfterFirst, 1);
    assert.equal(out.threadsLater, 1);
    assert.deepEqual(out.afterDeath, out.before);
  });
});

test('five file systems that never answer cost one wait, not five', { skip }, () => {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'disk-stuck5-'));
  try {
    const out = json(inMountNamespace(`
      let start = Date.now();
      out.before = disks(info.getDiskInfo());
      out.beforeMs = Date.now() - start;
      const fuses = [];
      for (let i = 0; i < 5; i++) {
        const dir = process.env.BASE + '/stuck' + i;
        fs.mkdirSync(dir);
        const fuse = fs.openSync('/dev/fuse', 'r+');
        fuses.push(fuse);
        sh('mount', ['-i', '-t', 'fuse', '-o', 'fd=3,rootmode=40000,user_id=0,group_id=0', '/dev/stuck' + i, dir],
          { stdio: ['ignore', 'ignore', 'pipe', fuse] });
      }
      out.mounted = fs.readFileSync('/proc/self/mountinfo', 'utf8').split('\\n')
        .filter((l) => l.includes(process.env.BASE + '/stuck')).length;
      start = Date.now();
      out.first = disks(info.getDiskInfo());
      out.firstMs = Date.now() - start;
      out.threads = threads();
      for (const fuse of fuses) fs.closeSync(fuse);
      for (let i = 0; i < 5; i++) sh('umount', ['-l', process.env.BASE + '/stuck' + i]);
    `, { BASE: base }));
    assert.equal(out.mounted, 5);
    assert.ok(out.before.length > 0);
    assert.deepEqual(out.first, out.before);
    // One 1 s limit for all five beside the call's own time, as for one stuck
    // volume (one after another took 5 s more); the call's own time is what
    // a busy machine stretches.
    assert.ok(out.firstMs < 2 * out.beforeMs + 2500, `getDiskInfo took ${out.firstMs} ms (${out.beforeMs} ms before)`);
    // One helper left in the kernel per stuck file system.
    assert.equal(out.threads, 5);
  } finally {
    fs.rmSync(base, { recursive: true, force: true });
  }
});

test('process.exit ends a script whose promised getDiskInfo waits on a stuck file system', { skip }, () => {
  withStuckDirectory((env) => {
    const result = inMountNamespace(`
      ${stuckMount()}
      const promises = require(${JSON.stringify(path.join(root, 'promises.js'))});
      promises.getDiskInfo();
      promises.getDiskInfo();
      setTimeout(() => process.exit(7), 100);
    `, env);
    assert.equal(result.signal, null, 'the process did not end');
    assert.equal(result.status, 7, result.stderr);
    assert.ok(JSON.parse(result.stdout).mounted, 'the stuck mount was made');
  });
});
