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
    // Load first, then mark the point after which every call is the module's.
    const script = `const info = require(${JSON.stringify(modulePath)});
      require('fs').statSync('/system-info-trace-marker-' + process.pid, { throwIfNoEntry: false });
      for (const name of require(${JSON.stringify(path.join(modulePath, 'lib/names'))}))
        info[name](process.pid);`;
    const r = spawnSync('strace', ['-f', '-qq', '-o', log, '-e', 'trace=execve,execveat,open,openat,creat,connect,socket,rename,unlink,mkdir',
      process.execPath, '-e', script], { encoding: 'utf8', timeout: 60000 });
    assert.equal(r.status, 0, r.stderr);
    const lines = fs.readFileSync(log, 'utf8').split('\n');
    const start = lines.findIndex((l) => l.includes('system-info-trace-marker-'));
    assert.ok(start >= 0 || lines.some((l) => l.includes('execve')), 'the trace holds the run');
    const execs = lines.filter((l) => /\bexecve(at)?\(/.test(l));
    assert.equal(execs.length, 1, `programs run:\n${execs.join('\n')}`);
    const after = lines.slice(Math.max(0, start));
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
