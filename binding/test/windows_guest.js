'use strict';
// Run by windows.test.js in node.exe under Wine: loads the package from the
// folder given and prints one JSON document for the mode given. Where the
// figure is one Wine takes from Linux, the Linux truth is read through drive
// Z: (Wine's view of /) just before and just after the call, so that the test
// can compare the two at the same moment.
// Usage: node.exe windows_guest.js <package folder> <mode>
const fs = require('fs');
const path = require('path');
const { spawn, execFileSync } = require('child_process');
const dgram = require('dgram');
const { createRequire } = require('module');
const { byFunction } = require('./shapes');

const [dir, mode] = require.main === module ? process.argv.slice(2) : [];
const packageRequire = dir ? createRequire(path.join(dir, 'package.json')) : null;
const linux = (file) => fs.readFileSync(`Z:${file.replace(/\//g, '\\')}`, 'utf8');
const described = (error) => ({ name: error.name, code: error.code, message: error.message });

// Every interface's byte counters as Linux keeps them.
function linuxCounters() {
  const counters = {};
  for (const name of fs.readdirSync('Z:\\sys\\class\\net')) {
    try {
      counters[name] = {
        tx: Number(linux(`/sys/class/net/${name}/statistics/tx_bytes`)),
        rx: Number(linux(`/sys/class/net/${name}/statistics/rx_bytes`)),
        mac: linux(`/sys/class/net/${name}/address`).trim(),
      };
    } catch {
      // an interface that went away while listed
    }
  }
  return counters;
}

// What getProcessInfo's sync and promise forms throw for arguments that are
// no number; the test compares these with the Linux build's.
const BAD_ARGUMENTS = ['123', null, {}];
async function badCallErrors(info, promises) {
  const results = [];
  for (const arg of BAD_ARGUMENTS) {
    const result = {};
    try {
      info.getProcessInfo(arg);
    } catch (error) {
      result.sync = described(error);
    }
    await promises.getProcessInfo(arg).catch((error) => { result.promise = described(error); });
    results.push(result);
  }
  return results;
}

// On a busy machine Wine can take longer than the drives' 1 s deadline to
// answer; the call then fails with "no answer within", which is that rule
// working, not what these cases look at: such a call is made again.
const MISSED_DEADLINE = /no answer within/;
async function patient(call) {
  for (let tries = 0; ; tries++) {
    try {
      return await call();
    } catch (error) {
      if (!MISSED_DEADLINE.test(error.message) || tries >= 50) throw error;
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
  }
}

const modes = {
  // The entries and their shapes; metrics say they are Linux-only.
  async entries() {
    const info = packageRequire('system_info_node');
    const promises = packageRequire('system_info_node/promises');
    const metrics = packageRequire('system_info_node/metrics');
    for (const [name, check] of Object.entries(byFunction)) {
      check(await patient(() => (name === 'getProcessInfo' ? info.getProcessInfo(process.pid) : info[name]())));
      check(await patient(() => (name === 'getProcessInfo' ? promises.getProcessInfo(process.pid) : promises[name]())));
    }
    const metricsErrors = [];
    for (const call of [() => metrics.prometheus(), () => metrics.collect(), () => metrics.registerInstruments({})]) {
      try {
        call();
        metricsErrors.push(null);
      } catch (error) {
        metricsErrors.push(described(error));
      }
    }
    const badCalls = await badCallErrors(info, promises);
    return {
      node: `${process.version} ${process.platform} ${process.arch}`,
      exports: Object.keys(info),
      promises: Object.keys(promises),
      placeholder: info.getProcessInfo(-1),
      metricsErrors,
      badCalls,
    };
  },

  // The figures Wine takes from Linux, each between two readings of Linux.
  async figures() {
    const info = packageRequire('system_info_node');
    const promises = packageRequire('system_info_node/promises');
    const cpu = [];
    for (let i = 0; i < 4; i++) {
      const before = linux('/proc/stat');
      const result = info.getCpuInfo();
      cpu.push({ before, result, after: linux('/proc/stat') });
    }
    const cpuinfo = linux('/proc/cpuinfo');
    const uptimeBefore = linux('/proc/uptime');
    const nowBefore = Date.now();
    const host = info.getHostInfo();
    const uptimeAfter = linux('/proc/uptime');
    const nowAfter = Date.now();
    const meminfo = linux('/proc/meminfo');
    const memory = info.getMemoryInfo();

    // Traffic on the loopback interface all through the promise's window,
    // sent by this thread's timers: the wait blocks no JavaScript.
    const socket = dgram.createSocket('udp4');
    await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve));
    const payload = Buffer.alloc(1200, 1);
    let sent = 0;
    const sender = setInterval(() => {
      for (let i = 0; i < 20; i++) socket.send(payload, socket.address().port, '127.0.0.1', () => {});
      sent++;
    }, 5);
    await new Promise((resolve) => setTimeout(resolve, 50));
    const countersBefore = linuxCounters();
    const ticksBefore = sent;
    const networks = await promises.getNetworkInfo();
    const ticksDuring = sent - ticksBefore;
    const countersAfter = linuxCounters();
    clearInterval(sender);
    socket.close();
    const current = info.getCurrentNetwork();
    const route = linux('/proc/net/route');
    const stat = linux('/proc/stat');
    let disk = null;
    let diskError = null;
    // On a busy machine a drive can miss the call's deadline: it is then
    // left out until its query returns, and asked again after. Read until Z:
    // is there (or the tries run out and the test says what was listed).
    for (let tries = 0; tries < 50; tries++) {
      try {
        disk = info.getDiskInfo();
        diskError = null;
      } catch (error) {
        disk = null;
        diskError = described(error);
      }
      if (disk && disk.disks.some((d) => /^Z:/i.test(d.mount))) break;
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
    return {
      cpu, cpuinfo, stat, uptimeBefore, uptimeAfter, nowBefore, nowAfter, host, meminfo, memory,
      countersBefore, countersAfter, networks, ticksDuring, current, route, disk, diskError,
    };
  },

  // A process tree started inside Wine: two children, one with a child of
  // its own, all waiting until this process ends them.
  async tree() {
    const info = packageRequire('system_info_node');
    const wait = 'setInterval(() => {}, 1000)';
    const spawnNode = (code) => spawn(process.execPath, ['-e', code], { stdio: ['ignore', 'pipe', 'ignore'] });
    const parentCode = `const c = require('child_process').spawn(process.execPath, ['-e', ${JSON.stringify(wait)}],
      { stdio: 'ignore' }); console.log(c.pid); ${wait}`;
    const children = [spawnNode(parentCode), spawnNode(wait)];
    // The grandchild's id, once its parent has started it.
    const grandchild = await new Promise((resolve, reject) => {
      children[0].stdout.once('data', (d) => resolve(Number(String(d).trim())));
      children[0].once('exit', () => reject(new Error('the first child ended early')));
    });
    let tree = info.getProcessInfo(process.pid);
    // Wine registers a new process a moment after spawn() returns.
    for (let i = 0; i < 100 && (tree.subList || []).length < 2; i++) {
      await new Promise((resolve) => setTimeout(resolve, 100));
      tree = info.getProcessInfo(process.pid);
    }
    const current = info.getCurrentProcessInfo();
    // The CLI's tree of this process, from another node.exe inside Wine.
    const cliTree = execFileSync(process.execPath, [path.join(dir, 'bin', 'system-info.js'), 'tree',
      String(process.pid)], { encoding: 'utf8' });
    const result = {
      cliTree,
      self: process.pid, children: children.map((c) => c.pid), grandchild, tree, current,
      grandchildAlone: info.getProcessInfo(grandchild),
    };
    process.kill(grandchild);
    for (const c of children) c.kill();
    return result;
  },
};

// The promises entry loaded only inside Workers, which end in the ways a
// program ends them. The process then loads it again in a fresh Worker and
// lingers, so that work the first Worker left behind comes back into the
// module: a module unloaded meanwhile is a fault, and under Wine a fault
// ends the program quietly with status 0, so each mode answers only when
// it got through.
const workerSource = (file, end) => 'const { parentPort } = require("worker_threads");' +
  `const m = require(${JSON.stringify(file)});` +
  // A drive that misses its deadline on a busy machine (see patient()) is no fault here.
  'const tolerant = (f) => { try { f(); } catch (e) { if (!/no answer within/.test(e.message)) throw e; } };' +
  'for (let i = 0; i < 5; i++) { tolerant(m.getDiskInfo); tolerant(m.getAllSystemInfo); m.getCpuInfo(); m.getGpuInfo(); }' +
  end;

function endedWorker(end) {
  const { Worker } = require('worker_threads');
  const file = path.join(dir, 'promises.js');
  return new Promise((resolve) => {
    const first = new Worker(workerSource(file, end), { eval: true });
    first.on('error', () => {});
    first.on('message', () => first.terminate());
    first.on('exit', () => setTimeout(() => {
      const second = new Worker(workerSource(file, 'parentPort.postMessage("again")'), { eval: true });
      let said = null;
      second.on('message', (text) => { said = text; second.terminate(); });
      second.on('exit', () => setTimeout(() => resolve({ said, alive: true }), 1500));
    }, 300));
  });
}

// The Linux threads of this process (Wine runs each Windows thread as one).
// Wine resolves /proc/self in its server, so the process is found by the
// token the test gave it among its arguments.
function threadCount(token) {
  const own = fs.readdirSync('Z:\\proc').filter((p) => /^\d+$/.test(p)).filter((p) => {
    try {
      return fs.readFileSync(`Z:\\proc\\${p}\\cmdline`, 'latin1').split('\0').includes(token);
    } catch {
      return false;  // a process that ended while listed
    }
  });
  if (own.length !== 1) throw new Error(`${own.length} processes have the token ${token}`);
  return fs.readdirSync(`Z:\\proc\\${own[0]}\\task`).length;
}

Object.assign(modes, {
  workerTerminated: () => endedWorker('parentPort.postMessage("started"); setInterval(() => {}, 1000);'),
  workerExit: () => endedWorker('process.exit(0);'),
  // Fifty Workers one after another, each ending once its calls settled.
  async fiftyWorkers() {
    const { Worker } = require('worker_threads');
    const source = `const p = require(${JSON.stringify(path.join(dir, 'promises.js'))});` +
      'const tolerant = (e) => { if (!/no answer within/.test(e.message)) throw e; };' +
      'Promise.all([p.getMemoryInfo(), p.getHostInfo(), p.getDiskInfo().catch(tolerant), p.getProcessInfo(process.pid), ' +
      'p.getGpuInfo()]).then(() => require("worker_threads").parentPort.postMessage("done"));';
    const one = () => new Promise((resolve, reject) => {
      const w = new Worker(source, { eval: true });
      w.on('error', reject);
      w.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`exit ${code}`))));
    });
    // The first Worker starts what the process keeps (the pool, Wine's own
    // helpers); the count is taken after it.
    const token = process.argv[4];
    await one();
    const before = threadCount(token);
    for (let i = 1; i < 50; i++) await one();
    await new Promise((resolve) => setTimeout(resolve, 1000));
    return { workers: 50, before, after: threadCount(token) };
  },
  // A windowed call made while a Worker sits in the DllMain of a library it
  // loads (binding/test/loader_lock_holder.c, in the folder LOADER_LOCK_DIR
  // names), holding the loader lock: whether it settles before the lock is
  // let go.
  async loaderLockHeld() {
    const [holder] = process.argv.slice(4);
    const lockDir = process.env.LOADER_LOCK_DIR;
    const p = require(path.join(dir, 'promises.js'));
    // A reader thread started first: no thread can start while the lock is
    // held.
    await p.getMemoryInfo();
    const { Worker } = require('worker_threads');
    const worker = new Worker(`try { process.dlopen({ exports: {} }, ${JSON.stringify(holder)}); } catch {}`,
      { eval: true });
    const ended = new Promise((resolve) => worker.on('exit', resolve));
    const held = path.join(lockDir, 'held');
    for (let waited = 0; !fs.existsSync(held); waited += 20) {
      if (waited > 60000) throw new Error('the holder never took the lock');
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    const cpu = await p.getCpuInfo();
    const settledWhileHeld = !fs.existsSync(path.join(lockDir, 'timed-out'));
    fs.writeFileSync(path.join(lockDir, 'release'), '');
    await ended;
    const memory = await p.getMemoryInfo();
    return { settledWhileHeld, cpu: typeof cpu, memory: typeof memory };
  },
});

if (require.main === module) {
  modes[mode]().then((result) => {
    process.stdout.write(`${JSON.stringify(result)}\n`);
  }, (error) => {
    process.stderr.write(`${error && error.stack ? error.stack : error}\n`);
    process.exitCode = 1;
  });
}

module.exports = { badCallErrors, BAD_ARGUMENTS };
