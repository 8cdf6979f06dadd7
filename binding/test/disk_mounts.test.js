'use strict';
// getDiskInfo against real mounts made in a private mount namespace of the
// test's own (nothing reaches the machine's mount table): bind mounts of files
// and directories, and a FUSE file system whose daemon never answers.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync, spawnSync } = require('child_process');

const { root, canMount, inMountNamespace, stuckMount, withLoopImage, withStuckDirectory } = require('./mount_namespace');

const skip = canMount ? false : 'needs root, unshare -m and /dev/fuse';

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
    // The call returned (what the stuck volume costs in time is in
    // bench/stuck.js), without it.
    assert.deepEqual(out.first, out.before);
    assert.deepEqual(out.snapshot, out.before);
    // The helper left in the kernel is not joined by another per call.
    assert.equal(out.threadsAfterFirst, 1);
    assert.equal(out.threadsLater, 1);
    assert.deepEqual(out.afterDeath, out.before);
  });
});

test('five file systems that never answer are left out, each with one helper left in the kernel', { skip }, () => {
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
    // (The one wait for all five is timed in bench/stuck.js.)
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

// A FUSE daemon in a child process of its own on /dev/fuse (descriptor 3)
// that answers INIT, GETATTR of the root and STATFS with the figures given,
// as a daemon of a huge network store might; anything else is ENOSYS.
const FUSE_DAEMON = `
  const fs = require('fs');
  const [blocks, bavail, bsize] = JSON.parse(process.argv[1]).map(BigInt);
  const buf = Buffer.alloc(1 << 20);
  const reply = (unique, body, error = 0) => {
    const out = Buffer.alloc(16 + (body ? body.length : 0));
    out.writeUInt32LE(out.length, 0);
    out.writeInt32LE(error, 4);
    out.writeBigUInt64LE(unique, 8);
    if (body) body.copy(out, 16);
    fs.writeSync(3, out);
  };
  for (;;) {
    let n;
    try { n = fs.readSync(3, buf, 0, buf.length, null); } catch { process.exit(0); }
    if (n < 40) continue;
    const opcode = buf.readUInt32LE(4);
    const unique = buf.readBigUInt64LE(8);
    if (opcode === 26) { // INIT
      const body = Buffer.alloc(64);
      body.writeUInt32LE(7, 0);
      body.writeUInt32LE(Math.min(31, buf.readUInt32LE(44)), 4);
      body.writeUInt32LE(4096, 20); // max_write
      reply(unique, body);
    } else if (opcode === 3) { // GETATTR: a directory
      const body = Buffer.alloc(104);
      body.writeBigUInt64LE(1n, 0); // attr_valid
      body.writeBigUInt64LE(1n, 16); // ino
      body.writeUInt32LE(0o40755, 16 + 60); // mode
      body.writeUInt32LE(2, 16 + 64); // nlink
      reply(unique, body);
    } else if (opcode === 17) { // STATFS
      const body = Buffer.alloc(80);
      body.writeBigUInt64LE(blocks, 0);
      body.writeBigUInt64LE(bavail, 8); // bfree
      body.writeBigUInt64LE(bavail, 16);
      body.writeBigUInt64LE(1000n, 24); // files
      body.writeBigUInt64LE(500n, 32); // ffree
      body.writeUInt32LE(Number(bsize), 40);
      body.writeUInt32LE(255, 44); // namelen
      body.writeUInt32LE(Number(bsize), 48); // frsize
      reply(unique, body);
    } else if (opcode === 18 || opcode === 38) { // RELEASE, DESTROY
      if (opcode === 38) reply(unique, null);
    } else {
      reply(unique, null, -38);
    }
  }`;

// The filesystem collector's options for this namespace's own mount table:
// <procfs>/1/mounts is pid 1's, so procfs is this process's /proc/<pid>
// bound at <base>/proc (where 1/mounts is not, and mounts is read).
const OWN_MOUNTS = `
  const ownMounts = (base) => {
    fs.mkdirSync(base + '/proc', { recursive: true });
    sh('mount', ['--bind', '/proc/' + process.pid, base + '/proc']);
    return { procfs: base + '/proc', sysfs: base + '/sys', collectors: { disableDefaults: true, enable: ['filesystem'] } };
  };`;

test('sizes too wide for 64 bits: a FUSE statfs of 2^40 blocks of 2^31 bytes, and 2^64 - 1 blocks of 4 KiB', { skip }, () => {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'disk-huge-'));
  try {
    const out = json(inMountNamespace(`
      const metrics = require(${JSON.stringify(path.join(root, 'lib', 'metrics.js'))});
      ${OWN_MOUNTS}
      const { spawn } = require('child_process');
      const cases = { huge: [2n ** 40n, 2n ** 39n, 2n ** 31n], max: [2n ** 64n - 1n, 2n ** 64n - 1n, 4096n] };
      const daemons = [];
      for (const [name, figures] of Object.entries(cases)) {
        const dir = process.env.BASE + '/' + name;
        fs.mkdirSync(dir);
        const fuse = fs.openSync('/dev/fuse', 'r+');
        // A device-named source: a local disk to getDiskInfo.
        sh('mount', ['-i', '-t', 'fuse', '-o', 'fd=3,rootmode=40000,user_id=0,group_id=0', '/dev/' + name, dir],
          { stdio: ['ignore', 'ignore', 'pipe', fuse] });
        daemons.push(spawn(process.execPath, ['-e', ${JSON.stringify(FUSE_DAEMON)},
          JSON.stringify(figures.map(String))], { stdio: ['ignore', 'ignore', 'inherit', fuse] }));
        fs.closeSync(fuse);
      }
      out.statfs = fs.statfsSync(process.env.BASE + '/huge', { bigint: true }).blocks.toString();
      const disks = info.getDiskInfo().disks;
      out.disks = Object.keys(cases).map((name) => disks.find((d) => d.mount === process.env.BASE + '/' + name));
      const families = metrics.collect(ownMounts(process.env.BASE));
      const size = families.find((f) => f.name === 'node_filesystem_size_bytes');
      out.sizes = Object.keys(cases).map((name) => size.samples.find((s) => s.labels.mountpoint === process.env.BASE + '/' + name)?.value);
      for (const name of Object.keys(cases)) sh('umount', ['-l', process.env.BASE + '/' + name]);
      sh('umount', [process.env.BASE + '/proc']);
      for (const d of daemons) d.kill();
    `, { BASE: base }));
    assert.equal(out.statfs, String(2n ** 40n), 'the daemon answered');
    // The exporter's double products: 2^71, and (2^64 - 1) * 4096 as 7.56e22.
    assert.deepEqual(out.sizes, [2 ** 71, 2 ** 64 * 4096]);
    // Whole GiB far past 32 bits read as the largest 32-bit figure, not their
    // wrapped low bits (2^41 GiB read as 0).
    for (const disk of out.disks) {
      assert.ok(disk, 'listed');
      assert.equal(disk.totalSpace, 2 ** 32 - 1);
      assert.equal(disk.freeSpace, 2 ** 32 - 1);
    }
  } finally {
    fs.rmSync(base, { recursive: true, force: true });
  }
});

test('filesystem collector: tmpfs of known size listed exactly; a stuck mount is device_error 1, asked once', { skip }, () => {
  withStuckDirectory((env) => {
    const out = json(inMountNamespace(`
      const metrics = require(${JSON.stringify(path.join(root, 'lib', 'metrics.js'))});
      ${OWN_MOUNTS}
      const tmp = process.env.STUCK_DIR + '-tmpfs';
      fs.mkdirSync(tmp);
      sh('mount', ['-t', 'tmpfs', '-o', 'ro,size=8m,nr_inodes=1000', 'scratch', tmp]);
      ${stuckMount()}
      const scrapeOptions = ownMounts(dir + '-view');
      const read = () => {
        const families = metrics.collect(scrapeOptions);
        const of = (name, mount) => families.find((f) => f.name === name)?.samples
          .find((s) => s.labels.mountpoint === mount)?.value;
        return { tmpfs: ['size_bytes', 'avail_bytes', 'files', 'readonly', 'device_error'].map((n) => of('node_filesystem_' + n, tmp)),
          stuck: ['device_error', 'size_bytes'].map((n) => of('node_filesystem_' + n, dir)),
          success: of('node_scrape_collector_success') };
      };
      out.first = read();
      out.second = read();
      out.threads = threads();
      fs.closeSync(fuse);
      sh('umount', ['-l', dir]);
      sh('umount', [tmp]);
      sh('umount', [dir + '-view/proc']);
      fs.rmSync(dir + '-view', { recursive: true });
      fs.rmdirSync(tmp);
    `, env));
    assert.ok(out.mounted, 'the stuck mount was made');
    for (const scrape of [out.first, out.second]) {
      assert.deepEqual(scrape.tmpfs, [8 << 20, 8 << 20, 1000, 1, 0]);
      assert.deepEqual(scrape.stuck, [1, null]); // no size: only its error
      assert.equal(scrape.success, 1);
    }
    // The query given up on is not asked again while it is stuck.
    assert.equal(out.threads, 1);
  });
});

test('btrfs collector: a mounted btrfs file system read through its ioctls, as the node exporter reads it', { skip },
  (t) => {
    if (spawnSync('mkfs.btrfs', ['--version']).status !== 0) {
      t.skip('no mkfs.btrfs');
      return;
    }
    withLoopImage('disk-btrfs-', 256 << 20, {}, (base, loop) => {
      if (!loop) {
        t.skip('no loop device');
        return;
      }
      execFileSync('mkfs.btrfs', ['-q', '-f', '-L', 'scratch', loop]);
      const out = json(inMountNamespace(`
        const metrics = require(${JSON.stringify(path.join(root, 'lib', 'metrics.js'))});
        const http = require('http');
        const { spawn } = require('child_process');
        ${OWN_MOUNTS}
        fs.mkdirSync(process.env.BASE + '/mnt');
        sh('mount', ['-t', 'btrfs', process.env.LOOP, process.env.BASE + '/mnt']);
        const options = { ...ownMounts(process.env.BASE), sysfs: '/sys', collectors: { disableDefaults: true, enable: ['btrfs'] } };
        out.mine = metrics.prometheus(options);
        // The node exporter in this namespace, on the same roots.
        const port = 20000 + (process.pid % 20000);
        const child = spawn('prometheus-node-exporter', ['--web.listen-address=127.0.0.1:' + port,
          '--collector.disable-defaults', '--collector.btrfs', '--path.procfs=' + options.procfs, '--path.sysfs=/sys'],
          { stdio: 'ignore' });
        const get = () => new Promise((resolve, reject) => http.get({ host: '127.0.0.1', port, path: '/metrics' }, (res) => {
          let body = '';
          res.on('data', (d) => { body += d; });
          res.on('end', () => resolve(body));
        }).on('error', reject));
        try {
          for (let i = 0; ; i++) {
            try { out.theirs = await get(); break; } catch (e) { if (i > 100) throw e; }
            await new Promise((r) => setTimeout(r, 100));
          }
        } finally {
          // Gone before the unmount: its queries hold the mount open.
          if (child.exitCode === null && child.signalCode === null) {
            await new Promise((resolve) => { child.once('exit', resolve); child.kill(); });
          }
        }
        sh('umount', [process.env.BASE + '/mnt']);
        sh('umount', [options.procfs]);
      `, { BASE: base, LOOP: loop }));
      // The device series, which only the ioctls give in full; values as numbers
      // (the exporter prints 2.68435456e+08 where we print 268435456).
      const btrfs = (text) => text.split('\n').filter((l) => /^node_btrfs_device/.test(l))
        .map((l) => { const at = l.lastIndexOf(' '); return [l.slice(0, at), Number(l.slice(at + 1))]; }).sort();
      const mine = btrfs(out.mine);
      assert.ok(mine.some(([series]) => series.startsWith('node_btrfs_device_errors_total{')), out.mine);
      assert.deepEqual(mine, btrfs(out.theirs));
      const described = (text) => text.split('\n').filter((l) => /^# (HELP|TYPE) node_btrfs_/.test(l)).sort();
      assert.deepEqual(described(out.mine), described(out.theirs));
    });
  });
