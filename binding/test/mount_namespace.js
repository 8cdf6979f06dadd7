'use strict';
// Mounts a test or benchmark makes in a private mount namespace of its own
// (nothing reaches the machine's mount table), among them FUSE file systems
// whose daemon never answers.
const { spawnSync, execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const root = path.resolve(__dirname, '..', '..');
const canMount = process.getuid?.() === 0 && fs.existsSync('/dev/fuse') &&
  spawnSync('unshare', ['-m', 'true']).status === 0;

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

module.exports = { root, canMount, inMountNamespace, stuckMount, withLoopImage, withStuckDirectory };
