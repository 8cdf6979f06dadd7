'use strict';
// The module only reads: traced with strace, a script calling all ten
// functions runs no program, opens nothing for writing and connects nowhere.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

const hasStrace = spawnSync('strace', ['-V']).status === 0;

test('nothing is run, written or connected', { skip: !hasStrace && 'strace is not installed' }, () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'system-info-trace-'));
  const log = path.join(dir, 'trace');
  try {
    const modulePath = path.resolve(__dirname, '../..');
    const marker = path.join(dir, 'marker');
    // Load first, then mark the point after which every call is the module's.
    // The marker must be a traced call (a read-only open of a path that does
    // not exist), or it is never found in the log.
    const script = `const info = require(${JSON.stringify(modulePath)});
      try { require('fs').closeSync(require('fs').openSync(${JSON.stringify(marker)}, 'r')); } catch {}
      for (const name of require(${JSON.stringify(path.join(modulePath, 'lib/names'))}))
        info[name](process.pid);`;
    const r = spawnSync('strace', ['-f', '-qq', '-o', log, '-e', 'trace=execve,execveat,open,openat,creat,connect,socket,rename,unlink,mkdir',
      process.execPath, '-e', script], { encoding: 'utf8', timeout: 300000 });
    assert.equal(r.status, 0, r.stderr);
    const lines = fs.readFileSync(log, 'utf8').split('\n');
    const start = lines.findIndex((l) => /\bopenat?\(/.test(l) && l.includes(JSON.stringify(marker)));
    assert.ok(start >= 0, 'the marker is in the trace');
    const execs = lines.filter((l) => /\bexecve(at)?\(/.test(l));
    assert.equal(execs.length, 1, `programs run:\n${execs.join('\n')}`);
    const after = lines.slice(start + 1);
    const writes = after.filter((l) => /\b(open|openat|creat)\(/.test(l) && /O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|creat\(/.test(l));
    assert.deepEqual(writes, [], 'opened for writing');
    const changes = after.filter((l) => /\b(rename|unlink|mkdir)\(/.test(l));
    assert.deepEqual(changes, [], 'files changed');
    const connects = after.filter((l) => /\bconnect\(/.test(l));
    assert.deepEqual(connects, [], 'sockets connected');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
