'use strict';
// Node unloads a native module that only a Worker loaded when that Worker
// ends. The modules' threads (the promises entry's readers, a volume query
// stuck in the kernel) outlive any one Worker, so every module must stay
// loaded and its threads must be the process's, however many Workers come
// and go. Each case runs in a child node of its own: a fault there is a
// signal (SIGSEGV), not a failed assertion.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

const root = path.resolve(__dirname, '../..');
const entries = {
  main: { file: root, call: 'm.getDiskInfo(), m.getHostInfo()' },
  promises: { file: path.join(root, 'promises'), call: 'm.getDiskInfo(), m.getAllSystemInfo(), m.getCpuInfo()' },
  metrics: { file: path.join(root, 'metrics'), call: 'm.prometheus()' },
};

// The limits only end a hung child: on a busy machine holding thousands of
// processes the table-reading calls of these children took more than a minute.
const HUNG_MS = 900000;

function runNode(args, options = {}) {
  return spawnSync(process.execPath, args, { encoding: 'utf8', timeout: HUNG_MS, killSignal: 'SIGKILL', ...options });
}

function assertClean(r, what, expected) {
  assert.equal(r.signal, null, `${what}: ended by ${r.signal}: ${r.stderr}`);
  assert.equal(r.status, 0, `${what}: ${r.stderr}`);
  assert.equal(r.stdout, expected, what);
}

test('a module only a Worker loaded outlives the Worker ended with its calls pending', { timeout: 6 * HUNG_MS }, () => {
  // `ends`: how the Worker ends while its calls run. The process then loads
  // the module again in a second Worker, and waits for the first one's work
  // to come back into the module.
  const ends = {
    terminated: 'parentPort.postMessage("started"); setInterval(() => {}, 1000);',
    'process.exit()': 'process.exit(0);',
  };
  for (const [name, { file, call }] of Object.entries(entries)) {
    for (const [how, end] of Object.entries(ends)) {
      const script = `
        const { Worker } = require('worker_threads');
        const source = (end) => 'const { parentPort } = require("worker_threads");' +
          'const m = require(' + JSON.stringify(${JSON.stringify(file)}) + ');' +
          'for (let i = 0; i < 5; i++) [${call}];' + end;
        const first = new Worker(source(${JSON.stringify(end)}), { eval: true });
        first.on('error', () => {});
        first.on('message', () => first.terminate());
        first.on('exit', () => setTimeout(() => {
          const second = new Worker(source('parentPort.postMessage("again")'), { eval: true });
          second.on('message', (text) => { console.log(text); second.terminate(); });
          second.on('exit', () => setTimeout(() => console.log('alive'), 1500));
        }, 300));`;
      assertClean(runNode(['-e', script]), `${name} entry, Worker ${how}`, 'again\nalive\n');
    }
  }
});

const canMountFuse = process.getuid?.() === 0 && fs.existsSync('/dev/fuse') &&
  spawnSync('unshare', ['-m', '-p', '--fork', '--mount-proc', 'true']).status === 0;

test('a volume query stuck when its Worker ended returns safely once the volume answers',
  { skip: !canMountFuse && 'needs root, unshare -m -p and /dev/fuse', timeout: 6 * HUNG_MS }, () => {
    // A FUSE mount whose server (the child itself, holding /dev/fuse as
    // descriptor 3) reads no request: stat and statvfs there wait until the
    // descriptor is closed. Its source is a device, so it counts as a local
    // volume and is queried.
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), `unload-stuck-${process.pid}-`));
    try {
      const mount = 'mount --make-rprivate / && exec 3<>/dev/fuse && ' +
        'mount -i -t fuse -o fd=3,rootmode=40000,user_id=0,group_id=0 /dev/unload-stuck "$0" && ' +
        'exec "$1" -e "$2"';
      for (const [name, { file, call }] of Object.entries(entries)) {
        const script = `
          const fs = require('fs');
          const { Worker } = require('worker_threads');
          const queries = () => fs.readdirSync('/proc/self/task').filter((t) => {
            try { return fs.readFileSync('/proc/self/task/' + t + '/comm', 'utf8') === 'volume-query\\n'; }
            catch { return false; }
          }).length;
          const w = new Worker('const m = require(' + JSON.stringify(${JSON.stringify(file)}) + '); ' +
            'Promise.all([${call}]).then(() => require("worker_threads").parentPort.postMessage("done"))',
            { eval: true });
          w.on('message', (text) => console.log(text));
          w.on('exit', () => {
            console.log(queries() > 0 ? 'stuck' : 'not stuck');
            fs.closeSync(3);  // the server ends: the stuck query returns
            const until = Date.now() + 30000;
            const wait = () => {
              if (queries() === 0) setTimeout(() => console.log('returned'), 300);
              else if (Date.now() > until) console.log('still stuck');
              else setTimeout(wait, 100);
            };
            wait();
          });`;
        // PID 1 of a PID namespace of its own: the metrics' filesystem
        // collector lists the mounts of PID 1, as the node exporter does.
        const r = spawnSync('unshare',
          ['-m', '-p', '--kill-child', '--mount-proc', 'sh', '-c', mount, dir, process.execPath, script],
          { encoding: 'utf8', timeout: HUNG_MS, killSignal: 'SIGKILL' });
        assertClean(r, `${name} entry`, 'done\nstuck\nreturned\n');
      }
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

test('fifty Workers one after another leave the promises entry\'s threads as one set', { timeout: 6 * HUNG_MS }, () => {
  const script = `
    const fs = require('fs');
    const { Worker } = require('worker_threads');
    const threads = () => fs.readdirSync('/proc/self/task');
    const readers = () => threads().filter((t) => {
      try { return fs.readFileSync('/proc/self/task/' + t + '/comm', 'utf8') === 'sysinfo-reader\\n'; }
      catch { return false; }
    }).length;
    const source = 'const p = require(' + JSON.stringify(${JSON.stringify(path.join(root, 'promises'))}) + ');' +
      'Promise.all([p.getMemoryInfo(), p.getHostInfo(), p.getDiskInfo(), p.getProcessInfo(1)])' +
      '.then(() => require("worker_threads").parentPort.postMessage("done"));';
    const one = () => new Promise((resolve, reject) => {
      const w = new Worker(source, { eval: true });
      w.on('error', reject);
      w.on('exit', (code) => (code === 0 ? resolve() : reject(new Error('exit ' + code))));
    });
    (async () => {
      const before = threads().length;
      for (let i = 0; i < 50; i++) await one();
      console.log(JSON.stringify({ before, after: threads().length, readers: readers() }));
    })();`;
  const r = runNode(['-e', script]);
  assert.equal(r.signal, null, r.stderr);
  assert.equal(r.status, 0, r.stderr);
  const { before, after, readers } = JSON.parse(r.stdout);
  // At most the pool's size (two to four threads) stays behind, beside
  // libuv's own pool (four threads), which may have started meanwhile.
  assert.ok(after - before <= readers + 4, `threads ${before} -> ${after}, ${readers} of them readers`);
  assert.ok(readers >= 1 && readers <= 4, `${readers} reader threads`);
});
