'use strict';
// Loads the AddressSanitizer build of the add-on (build-sanitize/) into node
// with the sanitizer runtime preloaded, runs every function and every failure
// the caller can provoke, in the main thread and in workers, and fails on any
// ASan or UBSan report and on any leak with a frame in our code. Node itself
// leaks about a fixed amount at exit; running twice with twenty times the
// calls shows that this amount does not grow with the calls.
// Usage: node scripts/asan-node.js [rounds of the small run, default 10]
const { execFileSync, spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');

const root = path.resolve(__dirname, '..');
const addon = path.join(root, 'build-sanitize', 'system_info_node.node');
const metricsAddon = path.join(root, 'build-sanitize', 'system_info_metrics.node');
const asyncAddon = path.join(root, 'build-sanitize', 'system_info_async.node');
const smallRounds = Number(process.argv[2] || 10);

// The child: every function, the bad-argument paths, workers (one terminated
// while inside a call), then process.exit so that LeakSanitizer checks at exit
// (a natural end of node skips the check).
const child = `
const { Worker, isMainThread, parentPort, workerData } = require('worker_threads');
const names = require(${JSON.stringify(path.join(root, 'lib', 'names.js'))});
// The functions that wait (100 to 400 ms) or read the whole process table
// (seconds under the sanitizer on a machine with thousands of processes) run
// in one round of ten only.
const costly = new Set(['getCpuInfo', 'getNetworkInfo', 'getCurrentNetwork', 'getAllSystemInfo', 'getDiskInfo']);
const readsTheTable = (pid) => (pid >>> 0) === 1;
const badArguments = [[], [undefined], [null], [true], ['1'], [Symbol('s')], [{}], [[1]], [() => 1], [10n],
  [new Date(0)]];
const oddNumbers = [-1, -0, 1.9, NaN, Infinity, -Infinity, 2 ** 32, 2 ** 32 + 1, Number.MAX_VALUE, 4294967295];

function exercise(info, rounds) {
  let calls = 0;
  const metrics = require(${JSON.stringify(metricsAddon)});
  for (let round = 0; round < rounds; round++) {
    metrics.readSnapshot();
    calls++;
    for (const name of names) {
      if (costly.has(name) && round % 10 !== 0) continue;
      info[name](process.pid, 'extra', {});
      calls++;
    }
    for (const args of badArguments) {
      try {
        info.getProcessInfo(...args);
        throw new Error('getProcessInfo(' + String(args[0]) + ') did not throw');
      } catch (error) {
        if (error.code !== 'NumberExpected') throw error;
      }
      calls++;
    }
    for (const pid of oddNumbers) {
      if (readsTheTable(pid) && round % 10 !== 0) continue;
      info.getProcessInfo(pid);
      calls++;
    }
  }
  return calls;
}

// The promises module: every function at once, the bad arguments, calls left
// pending when the environment ends; the metrics module's asynchronous read.
async function exerciseAsync(info, rounds) {
  let calls = 0;
  for (let round = 0; round < rounds; round++) {
    const pending = names.map((name) => info[name](process.pid));
    for (const args of badArguments) {
      pending.push(info.getProcessInfo(...args).then(() => {
        throw new Error('getProcessInfo(' + String(args[0]) + ') did not reject');
      }, (error) => {
        if (error.code !== 'NumberExpected') throw error;
      }));
    }
    for (const pid of oddNumbers) pending.push(info.getProcessInfo(pid));
    // The metrics module's read on the same reader machinery, two sharing one.
    const metrics = require(${JSON.stringify(metricsAddon)});
    pending.push(metrics.readSnapshotAsync(), metrics.readSnapshotAsync());
    calls += pending.length;
    await Promise.all(pending);
  }
  return calls;
}

if (isMainThread) {
  const rounds = Number(process.argv[1]);
  const info = require(${JSON.stringify(addon)});
  const workerOptions = (r) => ({ eval: true, workerData: { rounds: r }, argv: [] });
  const run = (r) => new Promise((resolve, reject) => {
    const w = new Worker(process.env.SI_CHILD_SOURCE, workerOptions(r));
    w.on('error', reject);
    w.on('exit', (code) => (code === 0 ? resolve() : reject(new Error('worker exit ' + code))));
  });
  const asyncInfo = require(${JSON.stringify(asyncAddon)});
  (async () => {
    let calls = exercise(info, rounds);
    calls += await exerciseAsync(asyncInfo, Math.ceil(rounds / 5));
    await Promise.all([run(Math.ceil(rounds / 4)), run(Math.ceil(rounds / 4))]);
    // A worker ended from outside while it sits in a sampling sleep.
    const doomed = new Worker(process.env.SI_CHILD_SOURCE, workerOptions(1000));
    await new Promise((resolve) => setTimeout(resolve, 300));
    await doomed.terminate();
    calls += exercise(info, 1);
    calls += await exerciseAsync(asyncInfo, 1);
    // Calls still pending when the process exits.
    for (const name of names) asyncInfo[name](process.pid);
    console.log('calls ' + calls);
    process.exit(0);
  })().catch((error) => {
    console.error(error);
    process.exit(1);
  });
} else {
  const asyncInfo = require(${JSON.stringify(asyncAddon)});
  // Pending while the synchronous calls run: the terminated worker ends with
  // them unsettled.
  for (const name of names) asyncInfo[name](process.pid);
  exercise(require(${JSON.stringify(addon)}), workerData.rounds);
  exerciseAsync(asyncInfo, Math.ceil(workerData.rounds / 5));
}
`;

// Leak blocks of a LeakSanitizer report: the first line and its frames.
function leakBlocks(stderr) {
  const blocks = [];
  let current = null;
  for (const line of stderr.split('\n')) {
    const head = /^(Direct|Indirect) leak of (\d+) byte\(s\) in (\d+) object\(s\)/.exec(line);
    if (head) {
      current = { kind: head[1], bytes: Number(head[2]), objects: Number(head[3]), frames: [] };
      blocks.push(current);
    } else if (current && /^\s+#\d+ /.test(line)) {
      current.frames.push(line.trim());
    } else if (current && line.trim() === '') {
      current = null;
    }
  }
  return blocks;
}

// A frame in the add-on's own code: its library, its namespaces or its sources.
const ourFrame = /system_info_(node|async|metrics)\.node|system_info_(core|node)::|\/(binding|system_info_core)\/src\//;
// The allocator itself and the standard library's containers.
const allocatorFrame = /libsanitizer|asan_|__interceptor_|operator new|\bmalloc\b|\bcalloc\b|\brealloc\b|libstdc\+\+|\bstd::|__gnu_cxx::/;

// Allocated by our code: the first frame past the allocator and the standard
// library is ours. V8 grows its own bookkeeping while our code builds objects,
// and keeps it unreleased at exit; such blocks pass through our frames but
// belong to node, and the growth check below covers them.
function allocatedByUs(block) {
  const first = block.frames.slice(1).find((f) => !allocatorFrame.test(f));
  return first !== undefined && ourFrame.test(first);
}

// V8's metadata of its heap pages (allocated when the heap takes another page,
// kept until the isolate is torn down, which node skips at exit): its amount
// follows the heap's size, which follows how much JavaScript garbage the calls
// make, not how many calls there were.
const heapPageFrame = /v8::internal::(MemoryAllocator::AllocatePage|MemoryChunk::|Page::AllocateFreeListCategories)/;
const heapPageBlock = (block) => block.frames.some((f) => heapPageFrame.test(f));

// The child runs in a process namespace of its own, with its own /proc, where
// it can: the calls left pending at exit (and those of the terminated worker)
// read the process table, and a read still under way when the process exits
// holds its working memory, which LeakSanitizer then reports. Among the few
// processes of its own namespace such a read takes microseconds; among the
// thousands a busy machine may hold (a deep fork chain) it took seconds.
const ownNamespace = spawnSync('unshare', ['--pid', '--fork', '--mount-proc', 'true']).status === 0
  ? ['unshare', '--pid', '--fork', '--mount-proc'] : [];

function runOnce(rounds) {
  const preload = execFileSync('gcc', ['-print-file-name=libasan.so'], { encoding: 'utf8' }).trim();
  const env = {
    ...process.env,
    ASAN_OPTIONS: 'detect_leaks=1:halt_on_error=1:exitcode=86',
    LSAN_OPTIONS: 'exitcode=0:max_leaks=0:fast_unwind_on_malloc=0',
    UBSAN_OPTIONS: 'print_stacktrace=1:halt_on_error=1',
    SI_CHILD_SOURCE: child,
  };
  // Only node gets the sanitizer runtime, not unshare.
  const command = [...ownNamespace, 'env', `LD_PRELOAD=${preload}`, process.execPath, '-e', child, String(rounds)];
  const r = spawnSync(command[0], command.slice(1), {
    // The time limit only ends a hung child: a busy machine is slower.
    env, encoding: 'utf8', timeout: 3600000, maxBuffer: 256 * 1024 * 1024,
  });
  const stderr = r.stderr || '';
  const failures = [];
  if (/ERROR: AddressSanitizer|runtime error:|ERROR: LeakSanitizer has encountered a fatal error/.test(stderr)) {
    failures.push('sanitizer error');
  }
  if (r.status !== 0) failures.push(`exit status ${r.status} (signal ${r.signal})`);
  const blocks = leakBlocks(stderr);
  const ours = blocks.filter(allocatedByUs);
  if (ours.length > 0) failures.push(`${ours.length} leak(s) allocated by our code`);
  const through = blocks.filter((b) => !allocatedByUs(b) && b.frames.some((f) => ourFrame.test(f)));
  const calls = Number((/calls (\d+)/.exec(r.stdout || '') || [])[1] || 0);
  if (calls === 0) failures.push('the child made no calls');
  return {
    rounds, calls, failures, stderr, ours, through,
    leakedBytes: blocks.reduce((sum, b) => sum + b.bytes, 0),
    heapPageBytes: blocks.filter(heapPageBlock).reduce((sum, b) => sum + b.bytes, 0),
    leakedObjects: blocks.reduce((sum, b) => sum + b.objects, 0),
  };
}

if (!fs.existsSync(addon)) {
  console.error(`${addon} is missing: run node scripts/build.js --sanitize first`);
  process.exit(1);
}
const small = runOnce(smallRounds);
const large = runOnce(smallRounds * 20);
let failed = false;
for (const run of [small, large]) {
  console.log(`asan-node: ${run.rounds} rounds, ${run.calls} calls: node leaked ${run.leakedBytes} bytes in ` +
    `${run.leakedObjects} objects at exit (of which ${run.through.reduce((n, b) => n + b.bytes, 0)} bytes V8 bookkeeping ` +
    `made during our calls; ${run.heapPageBytes} bytes V8 heap-page metadata), ` +
    `${run.ours.length} leak(s) allocated by our code`);
  if (run.failures.length > 0) {
    failed = true;
    console.error(`asan-node: ${run.rounds} rounds failed: ${run.failures.join('; ')}\n${run.stderr}`);
  }
}
// Twenty times the calls leak no more: what remains is node's own, which
// varies from run to run, whatever the number of calls, by some 50 objects
// and 11 KiB on a quiet machine and by some 200 objects and 35 KiB on a busy
// one (V8's lazily grown bookkeeping, workers ended mid-call). A leak grows
// with the calls: a record left behind in every round (an object with a text
// or a list is two or more allocations) adds two objects a round, and a leak
// of 16 bytes per call adds 16 bytes a call, both beyond that noise over the
// 190 added rounds and 6,000 added calls.
const addedRounds = large.rounds - small.rounds;
const addedCalls = large.calls - small.calls;
const addedObjects = large.leakedObjects - small.leakedObjects;
const bytesPerCall = (large.leakedBytes - small.leakedBytes) / Math.max(1, addedCalls);
console.log(`asan-node: ${addedCalls} more calls leaked ${addedObjects} more objects, ` +
  `${bytesPerCall.toFixed(2)} bytes per call`);
if (addedObjects > addedRounds * 1.5 || bytesPerCall > 16) {
  failed = true;
  console.error(`asan-node: the leak grew with the calls (${small.leakedObjects} -> ${large.leakedObjects} objects, ` +
    `${small.leakedBytes} -> ${large.leakedBytes} bytes over ${addedCalls} more calls)`);
}
process.exit(failed ? 1 : 0);
