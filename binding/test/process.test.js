'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const info = require('../..');
const { startForkChain } = require('./deep_chain');

const PLAIN_KEYS = ['pid', 'name', 'startTime', 'runTime', 'usedMemory'];
const OPTIONAL_KEYS = ['subList', 'cpuUsage', 'memoryUsage'];

// What the table should call a process: its executable's file name, or its
// comm when the exe link is refused (as for other users' processes).
function processName(pid) {
  try {
    return path.basename(fs.readlinkSync(`/proc/${pid}/exe`));
  } catch {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').replace(/\n$/, '');
  }
}

// Every record of a tree, each with its parent's pid.
function flatten(record, parent = 0, out = new Map()) {
  out.set(record.pid, { record, parent });
  for (const child of record.subList ?? []) flatten(child, record.pid, out);
  return out;
}

function assertShape(record) {
  const keys = Object.keys(record);
  assert.deepEqual(keys.slice(0, 5), PLAIN_KEYS);
  assert.deepEqual(keys.slice(5), OPTIONAL_KEYS.filter((k) => k in record));
  assert.ok(!('cpuUsage' in record), 'one fresh sample has no CPU figure');
  if ('subList' in record) assert.ok(record.subList.length > 0);
  assert.equal(record.memoryUsage, Math.fround(record.memoryUsage));
}

// A child node that starts a grandchild `sleep` and reports its pid.
async function spawnFamily() {
  const child = spawn(process.execPath, ['-e', `
    const g = require('child_process').spawn('sleep', ['60'], { stdio: 'ignore' });
    process.stdout.write(g.pid + '\\n');
    process.on('SIGTERM', () => { g.kill(); process.exit(0); });
    setInterval(() => {}, 1000);
  `], { stdio: ['ignore', 'pipe', 'inherit'] });
  let text = '';
  for await (const chunk of child.stdout) {
    text += chunk;
    if (text.includes('\n')) break;
  }
  return { child, grandchildPid: Number(text.trim()) };
}

test('getCurrentProcessInfo nests a spawned child and grandchild', async () => {
  const spawnedAt = Date.now() / 1000;
  const { child, grandchildPid } = await spawnFamily();
  try {
    const me = info.getCurrentProcessInfo('ignored');
    const calledBy = Date.now() / 1000;
    assert.equal(me.pid, process.pid);
    assert.equal(me.name, processName(process.pid));
    for (const { record } of flatten(me).values()) assertShape(record);

    const kid = me.subList.find((p) => p.pid === child.pid);
    assert.ok(kid, 'the child is a direct child');
    assert.equal(kid.name, path.basename(process.execPath));
    assert.ok(!me.subList.some((p) => p.pid === grandchildPid), 'the grandchild is not a direct child');
    assert.deepEqual(kid.subList.map((p) => p.pid), [grandchildPid]);
    const grandchild = kid.subList[0];
    assert.equal(grandchild.name, 'sleep');
    assert.ok(!('subList' in grandchild));

    // Started after the spawn and ran no longer than since then, however long
    // a busy machine took to start it (the boot second and the start time are
    // both whole seconds: 2.5 s slack).
    assert.ok(kid.startTime >= spawnedAt - 2.5 && kid.startTime <= calledBy + 1, `${kid.startTime} vs ${spawnedAt}`);
    assert.ok(kid.runTime >= 0 && kid.runTime <= calledBy - spawnedAt + 2.5, `${kid.runTime}`);
    assert.ok(kid.startTime + kid.runTime <= calledBy + 1 && kid.startTime + kid.runTime >= spawnedAt - 2.5);

    // Resident memory matches ps exactly once it holds still: a sleep that
    // has just started may still be loading on a busy machine, so ps reads it
    // before and after the call and the two must agree.
    const psRss = () => Number(execFileSync('ps', ['-o', 'rss=', '-p', String(grandchildPid)],
      { encoding: 'utf8' }).trim()) * 1024;
    let record;
    let rssBytes;
    for (let tries = 0; ; tries++) {
      const before = psRss();
      record = info.getProcessInfo(grandchildPid);
      rssBytes = psRss();
      if (rssBytes === before) break;
      assert.ok(tries < 100, 'the resident memory of an idle sleep never held still');
      execFileSync('sleep', ['0.1']);
    }
    assert.equal(record.usedMemory, rssBytes / 2 ** 20);
    assert.equal(record.memoryUsage, Math.fround(Math.round((rssBytes / os.totalmem()) * 100 * 100) / 100));
  } finally {
    child.kill();
  }
});

test('getProcessInfo(1) holds the same parent links as ps', () => {
  const psTable = () => new Map(execFileSync('ps', ['-e', '-o', 'pid=,ppid='], { encoding: 'utf8' }).trim().split('\n')
    .map((line) => line.trim().split(/\s+/).map(Number)));
  const before = psTable();
  const tree = flatten(info.getProcessInfo(1));
  const after = psTable();
  assert.equal(tree.get(1).record.name, processName(1));
  // Processes present, with the same parent, before and after the call and
  // descending from 1 must be in the tree under that parent.
  const fromInit = (pid) => {
    for (let p = pid, hops = 0; p !== 0 && hops < 10000; p = before.get(p) ?? 0, hops++) if (p === 1) return true;
    return false;
  };
  let compared = 0;
  for (const [pid, parent] of before) {
    if (pid === 1 || after.get(pid) !== parent || !fromInit(pid)) continue;
    assert.equal(tree.get(pid)?.parent, parent, `pid ${pid}`);
    compared++;
  }
  assert.ok(compared > 0);
});

test('getProcessInfo reads its argument as an unsigned 32-bit id', () => {
  const placeholder = info.getProcessInfo(-1);
  assert.deepEqual(Object.entries(placeholder),
    [['pid', 4294967295], ['name', 'Unknown'], ['startTime', 0], ['runTime', 0], ['usedMemory', 0]]);
  assert.equal(info.getProcessInfo(1.9).pid, 1);
  assert.equal(info.getProcessInfo(1, 2).pid, 1);
  assert.equal(info.getProcessInfo(NaN).name, 'Unknown');  // id 0 is no process
});

test('getProcessInfo throws for an argument that is not a number', () => {
  const cases = [[[], 'Undefined'], [['123'], 'String'], [[10n], 'Unknown'], [[null], 'Null'], [[{}], 'Object'],
    [[true], 'Boolean']];
  for (const [args, type] of cases) {
    assert.throws(() => info.getProcessInfo(...args), (e) => {
      assert.ok(e instanceof Error);
      assert.equal(e.code, 'NumberExpected');
      assert.match(e.message, new RegExp(`\`${type}\``));
      return true;
    }, type);
  }
});

test('a fork chain 1,100 deep is reported in full on small native stacks', async () => {
  const levels = 1100;
  const chain = await startForkChain(levels);
  try {
    // Depth and leaf of getProcessInfo(pid), printed by a child node so that
    // a crash shows as its signal instead of ending the test runner.
    const measure = `
      const shape = (info) => {
        let depth = 0, leaf = info;
        for (let n = info; n; n = n.subList && n.subList[0]) { depth++; leaf = n; }
        return { depth, leaf: leaf.name };
      };
      const stackSizeMb = Number(process.env.STACK_MB);
      if (stackSizeMb) {
        const { Worker } = require('worker_threads');
        const w = new Worker(\`
          const { parentPort, workerData } = require('worker_threads');
          const shape = \${shape};
          parentPort.postMessage(shape(require(workerData.module).getProcessInfo(workerData.pid)));\`,
        { eval: true, resourceLimits: { stackSizeMb },
          workerData: { module: process.env.MODULE, pid: Number(process.env.PID) } });
        w.on('message', (m) => console.log(JSON.stringify(m)));
      } else if (process.env.PROMISES) {
        // Two calls made together share one read: the second gets a copy.
        const p = require(process.env.MODULE + '/promises');
        Promise.all([p.getProcessInfo(Number(process.env.PID)), p.getProcessInfo(Number(process.env.PID))])
          .then(([a, b]) => console.log(JSON.stringify(shape(a)) === JSON.stringify(shape(b))
            ? JSON.stringify(shape(a)) : 'the shared copies differ'));
      } else {
        console.log(JSON.stringify(shape(require(process.env.MODULE).getProcessInfo(Number(process.env.PID)))));
      }`;
    const cases = [
      { what: 'worker with 0.5 MB of stack', stackMb: 0.5 },
      { what: 'worker with 0.75 MB of stack', stackMb: 0.75 },
      { what: 'main thread under ulimit -s 640', ulimitKb: 640 },
      { what: 'promises entry under ulimit -s 640', ulimitKb: 640, promises: true },
    ];
    for (const c of cases) {
      const command = `${c.ulimitKb ? `ulimit -s ${c.ulimitKb}; ` : ''}exec "$NODE" -e "$MEASURE"`;
      const result = require('child_process').spawnSync('sh', ['-c', command], {
        encoding: 'utf8',
        env: { ...process.env, NODE: process.execPath, MEASURE: measure, MODULE: path.resolve(__dirname, '../..'),
          PID: String(chain.pid), STACK_MB: String(c.stackMb ?? 0), PROMISES: c.promises ? '1' : '' },
      });
      assert.equal(result.signal, null, `${c.what}: ended by ${result.signal}`);
      assert.equal(result.status, 0, `${c.what}: ${result.stderr}`);
      assert.deepEqual(JSON.parse(result.stdout), { depth: levels, leaf: 'sleep' }, c.what);
    }
  } finally {
    chain.stop();
  }
});

test('a process whose exe link cannot be shown is named by its comm', { skip: process.getuid() !== 0 && 'needs root' }, () => {
  // sh is a link to dash here, so the exe link and comm give different names.
  const exe = path.basename(fs.realpathSync('/bin/sh'));
  const shell = spawn('/bin/sh', ['-c', 'sleep 60; :'], { stdio: 'ignore' });
  // A program run from a directory deeper than PATH_MAX: its exe link is too
  // long for the kernel to give.
  const deep = fs.mkdtempSync(path.join(os.tmpdir(), 'deep-exe-'));
  const long = spawn('sh', ['-c', 'd=$(printf "d%.0s" $(seq 200)); for i in $(seq 25); do mkdir "$d" && cd "$d"; done; '
    + 'cp /bin/sleep ./deepsleep && exec ./deepsleep 60'], { cwd: deep, stdio: 'ignore' });
  // The user nobody may not be able to read the checkout (a private folder
  // of mode 0700): it loads a copy of the package from a folder it can read.
  const readable = fs.mkdtempSync(path.join(os.tmpdir(), 'nobody-package-'));
  const root = path.resolve(__dirname, '../..');
  for (const file of ['package.json', 'index.js', 'lib', 'build/system_info_node.node']) {
    fs.cpSync(path.join(root, file), path.join(readable, file), { recursive: true });
  }
  execFileSync('chmod', ['-R', 'a+rX', readable]);
  try {
    const asNobody = execFileSync('setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', process.execPath,
      '-e', `console.log(require(${JSON.stringify(readable)}).getProcessInfo(${shell.pid}).name)`],
    { encoding: 'utf8', cwd: '/' });
    assert.equal(asNobody.trim(), 'sh', 'another user\'s process');
    assert.equal(info.getProcessInfo(shell.pid).name, exe, 'its exe link when it may be read');
    for (let tries = 0; tries < 500 && info.getProcessInfo(long.pid).name !== 'deepsleep'; tries++) {
      execFileSync('sleep', ['0.01']);
    }
    assert.equal(info.getProcessInfo(long.pid).name, 'deepsleep', 'an exe path longer than PATH_MAX');
    assert.ok(flatten(info.getProcessInfo(1)).has(long.pid), 'the scan is not stopped by it');
  } finally {
    shell.kill('SIGKILL');
    long.kill('SIGKILL');
    // rm walks by directory handles; fs.rmSync fails on paths past PATH_MAX.
    execFileSync('rm', ['-rf', deep]);
    fs.rmSync(readable, { recursive: true, force: true });
  }
});

test('the calling process is found as the mounted /proc knows it, inside a PID namespace', { skip: process.getuid() !== 0 && 'needs root' }, () => {
  // Runs in a PID namespace of its own: reports itself, its child and the
  // snapshot's calling process, and its parent as the mounted /proc says.
  const script = `
    const fs = require('fs');
    const info = require(process.env.MODULE);
    const kid = require('child_process').spawn('sleep', ['30'], { stdio: 'ignore' });
    const me = info.getCurrentProcessInfo();
    const snapshot = info.getAllSystemInfo().currentProcess;
    const stat = fs.readFileSync('/proc/' + me.pid + '/stat', 'utf8');
    kid.kill();
    console.log(JSON.stringify({ ownPid: process.pid, pid: me.pid, name: me.name, snapshotPid: snapshot.pid,
      children: (me.subList || []).map((p) => p.name), parent: Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) }));`;
  const cases = [
    // The outer /proc: the caller under its outer id, a child of unshare.
    { what: 'without a /proc of its own', flags: ['-p', '-f'], outerId: true },
    // A fresh /proc: the caller is its pid 1 there, with no parent it can see.
    { what: 'with a /proc of its own', flags: ['-p', '-f', '--mount-proc'], outerId: false },
  ];
  for (const c of cases) {
    const unshare = require('child_process').spawnSync('sh', ['-c', 'echo $$; exec unshare "$@"', 'sh', ...c.flags,
      process.execPath, '-e', script], {
      encoding: 'utf8', env: { ...process.env, MODULE: path.resolve(__dirname, '../..') },
    });
    assert.equal(unshare.status, 0, `${c.what}: ${unshare.stderr}`);
    const [unsharePid, line] = unshare.stdout.trim().split('\n');
    const got = JSON.parse(line);
    assert.equal(got.ownPid, 1, `${c.what}: getpid() inside the namespace`);
    assert.equal(got.name, path.basename(process.execPath), c.what);
    assert.deepEqual(got.children, ['sleep'], c.what);
    assert.equal(got.snapshotPid, got.pid, c.what);
    if (c.outerId) {
      assert.notEqual(got.pid, 1, c.what);
      assert.equal(got.parent, Number(unsharePid), c.what);
    } else {
      assert.equal(got.pid, 1, c.what);
      assert.equal(got.parent, 0, c.what);
    }
  }
});

// A subtree read on its own must be the record the scan of the whole table
// gives for it; getProcessInfo(1) is that scan. Only what can change between
// the two calls is let differ: a second tick in runTime, and resident memory
// of processes that are running.
function assertSameAsScan(walked, what) {
  // Run times are whole seconds of the moment of each reading: they may
  // differ by the time the scan took (seconds on a busy machine), and one.
  const start = Date.now();
  const scanned = flatten(info.getProcessInfo(1)).get(walked.pid)?.record;
  const runTimeSlack = 1 + Math.ceil((Date.now() - start) / 1000);
  assert.ok(scanned, `${what}: ${walked.pid} is in the scan`);
  const pairs = [[walked, scanned]];
  while (pairs.length > 0) {
    const [a, b] = pairs.pop();
    const where = `${what}, pid ${b.pid}`;
    assert.deepEqual(Object.keys(a), Object.keys(b), where);
    assert.equal(a.pid, b.pid, where);
    assert.equal(a.name, b.name, where);
    assert.equal(a.startTime, b.startTime, where);
    assert.ok(Math.abs(a.runTime - b.runTime) <= runTimeSlack, `${where}: run times ${a.runTime}, ${b.runTime}`);
    if (a.name === 'sleep') assert.equal(a.usedMemory, b.usedMemory, where);
    assert.deepEqual((a.subList ?? []).map((p) => p.pid), (b.subList ?? []).map((p) => p.pid), where);
    (a.subList ?? []).forEach((child, i) => pairs.push([child, b.subList[i]]));
  }
}

// A node child that runs `threads` libuv threads, starts one `sleep` from its
// main thread and one from a worker thread (so that its children sit in two
// threads' files), and reports their ids. "end-main\n" on its stdin ends the
// first one; the answer comes once it is reaped.
async function spawnThreadedFamily(threads) {
  const child = spawn(process.execPath, ['-e', `
    const { spawn } = require('child_process');
    const { Worker } = require('worker_threads');
    const say = (o) => process.stdout.write(JSON.stringify(o) + '\\n');
    require('fs').stat('/', () => {
      const main = spawn('sleep', ['60'], { stdio: 'ignore' });
      const worker = new Worker("const c = require('child_process').spawn('sleep', ['60'], { stdio: 'ignore' });"
        + "require('worker_threads').parentPort.postMessage(c.pid); setInterval(() => {}, 1000);", { eval: true });
      worker.on('message', (fromWorker) => say({ main: main.pid, fromWorker }));
      process.stdin.on('data', () => { main.on('exit', () => setImmediate(() => say({ ended: main.pid }))); main.kill(); });
    });`], { stdio: ['pipe', 'pipe', 'inherit'], env: { ...process.env, UV_THREADPOOL_SIZE: String(threads) } });
  const lines = (async function* read() {
    let text = '';
    for await (const chunk of child.stdout) {
      text += chunk;
      let newline;
      while ((newline = text.indexOf('\n')) >= 0) {
        yield JSON.parse(text.slice(0, newline));
        text = text.slice(newline + 1);
      }
    }
  })();
  const next = async () => (await lines.next()).value;
  const pids = await next();
  return {
    child, pids,
    endMain: async () => { child.stdin.write('end-main\n'); return next(); },
    stop: () => {
      for (const pid of [pids.main, pids.fromWorker, child.pid]) {
        try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
      }
    },
  };
}

test('a process\'s own subtree is read alone and matches the scan of the whole table', async () => {
  const families = [];
  try {
    const plain = await spawnThreadedFamily(4);
    families.push(plain);
    // 1,024 threads: more children files than a walk is worth on a small
    // machine, so this one may be read by the scan; the answer is the same.
    const heavy = await spawnThreadedFamily(1024);
    families.push(heavy);
    const sleepers = (record) => (record.subList ?? []).map((p) => p.pid).sort((a, b) => a - b);
    const cases = [
      { what: 'children in two threads\' files', read: () => info.getProcessInfo(plain.child.pid),
        children: [plain.pids.main, plain.pids.fromWorker] },
      { what: 'a thread-heavy process', read: () => info.getProcessInfo(heavy.child.pid),
        children: [heavy.pids.main, heavy.pids.fromWorker] },
      { what: 'the calling process with children and grandchildren', read: () => info.getCurrentProcessInfo() },
      { what: 'a leaf', read: () => info.getProcessInfo(plain.pids.main), children: [] },
    ];
    for (const c of cases) {
      const walked = c.read();
      if (c.children) assert.deepEqual(sleepers(walked), [...c.children].sort((a, b) => a - b), c.what);
      assertSameAsScan(walked, c.what);
    }
    const ended = await plain.endMain();
    assert.equal(ended.ended, plain.pids.main);
    const after = info.getProcessInfo(plain.child.pid);
    assert.deepEqual(sleepers(after), [plain.pids.fromWorker], 'after a child exited');
    assertSameAsScan(after, 'after a child exited');
    assertSameAsScan(info.getCurrentProcessInfo(), 'the calling process after a grandchild exited');

    // A thread's id is no process in the table, though /proc answers for it.
    const thread = fs.readdirSync(`/proc/${plain.child.pid}/task`).map(Number).find((t) => t !== plain.child.pid);
    assert.equal(info.getProcessInfo(thread).name, 'Unknown');
  } finally {
    for (const f of families) f.stop();
  }
});

// A container's /proc/meminfo (lxcfs mounts one over it, giving the memory
// limit as MemTotal) is what the memory shares are of, as getMemoryInfo
// reports it; the kernel's own file gives the same figure as sysinfo(2).
test('memory shares are of the MemTotal that /proc/meminfo shows, also where one is mounted over it', { skip: process.getuid() !== 0 && 'needs root for a mount namespace' }, () => {
  const script = `const info = require('.');
    const own = info.getCurrentProcessInfo();
    console.log(JSON.stringify({ total: info.getMemoryInfo().total, usedMemory: own.usedMemory,
      memoryUsage: own.memoryUsage, scanned: info.getProcessInfo(process.pid) }))`;
  const share = (r, totalMib) => Math.round((r.usedMemory / totalMib) * 100 * 100) / 100;
  const kernel = JSON.parse(execFileSync(process.execPath, ['-e', script], { cwd: path.resolve(__dirname, '../..'), encoding: 'utf8' }));
  const machineMib = Number(/^MemTotal:\s+(\d+) kB/m.exec(fs.readFileSync('/proc/meminfo', 'utf8'))[1]) / 1024;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'system-info-meminfo-'));
  try {
    // A 256 MiB container: the kernel's lines with MemTotal replaced.
    const text = fs.readFileSync('/proc/meminfo', 'utf8').replace(/^MemTotal:\s+\d+ kB$/m, 'MemTotal:         262144 kB');
    fs.writeFileSync(path.join(dir, 'meminfo'), text);
    const out = execFileSync('unshare', ['-m', '--propagation', 'private', 'sh', '-c',
      'mount --bind "$1" /proc/meminfo && exec "$2" -e "$3"', 'sh', path.join(dir, 'meminfo'), process.execPath, script],
    { cwd: path.resolve(__dirname, '../..'), encoding: 'utf8' });
    const container = JSON.parse(out);
    assert.equal(container.total, 256);
    for (const [r, totalMib] of [[kernel, machineMib], [kernel.scanned, machineMib], [container, 256], [container.scanned, 256]]) {
      assert.ok(Math.abs(r.memoryUsage - share(r, totalMib)) <= 0.011, `${r.memoryUsage} % of ${totalMib} MiB for ${r.usedMemory} MiB`);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
