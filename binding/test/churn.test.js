'use strict';
// Processes come and go while the table is read: no call throws, and every
// tree stays well-formed.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const info = require('../..');
const { byFunction } = require('./shapes');

test('process churn never breaks the process table readers', async () => {
  // Short-lived processes in batches of 20, each batch reaped, for as long
  // as the readers take for their rounds: a busy machine only makes the
  // rounds slower.
  const churn = spawn('sh', ['-c',
    'while :; do j=0; while [ $j -lt 20 ]; do /bin/true & j=$((j+1)); done; wait; echo batch; done'],
  { stdio: ['ignore', 'pipe', 'ignore'] });
  let batches = 0;
  churn.stdout.on('data', (chunk) => { batches += String(chunk).split('batch').length - 1; });
  const ended = new Promise((resolve) => churn.on('exit', (code, signal) => resolve({ code, signal })));
  let stopped = false;
  ended.then(() => { stopped = true; });
  try {
    // Rounds until the churn has made at least 2,000 processes, and at least 3.
    let rounds = 0;
    for (; rounds < 3 || batches < 100; rounds++) {
      assert.equal(stopped, false, 'the churn ended by itself');
      byFunction.getProcessInfo(info.getProcessInfo(1));
      const self = info.getCurrentProcessInfo();
      byFunction.getCurrentProcessInfo(self);
      assert.equal(self.pid, process.pid);
      byFunction.getDiskInfo(info.getDiskInfo());
      await new Promise((resolve) => setImmediate(resolve));
    }
  } finally {
    churn.kill('SIGTERM');
  }
  assert.deepEqual(await ended, { code: null, signal: 'SIGTERM' });
});

test('a walk of a parent whose children move between its threads never misses one', { timeout: 600000 }, () => {
  const helper = path.join(__dirname, '..', '..', 'build', 'churn_parent');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'si-churn-'));
  const reportFile = path.join(dir, 'report');
  fs.writeFileSync(reportFile, '');
  const parent = spawn(helper, [reportFile, '8'], { stdio: 'ignore' });
  const fd = fs.openSync(reportFile, 'r');
  const alive = new Set();
  let offset = 0;
  let rest = '';
  // Applies the lines appended since the last look; returns the ids ended.
  const readReports = () => {
    const ended = new Set();
    const chunk = Buffer.alloc(65536);
    for (;;) {
      const got = fs.readSync(fd, chunk, 0, chunk.length, offset);
      if (got === 0) break;
      offset += got;
      rest += chunk.toString('latin1', 0, got);
    }
    const lines = rest.split('\n');
    rest = lines.pop();
    for (const line of lines) {
      const pid = Number(line.slice(1));
      if (line[0] === '+') alive.add(pid);
      else { alive.delete(pid); ended.add(pid); }
    }
    return ended;
  };
  try {
    const calls = 20000;
    let missed = 0;
    let withChildren = 0;
    const examples = [];
    for (let i = 0; i < calls; i += 1) {
      readReports();
      const before = [...alive];
      const tree = info.getProcessInfo(parent.pid);
      const ended = readReports();
      assert.equal(tree.pid, parent.pid);
      const listed = new Set((tree.subList || []).map((child) => child.pid));
      for (const pid of before) {
        if (!listed.has(pid) && !ended.has(pid)) {
          missed += 1;
          if (examples.length < 5) examples.push(`call ${i}: ${pid}`);
        }
      }
      if (before.length > 0) withChildren += 1;
    }
    assert.ok(withChildren > calls / 2, `the parent had children in only ${withChildren} calls`);
    assert.equal(missed, 0, `live children missing from the walk: ${examples.join(', ')}`);
  } finally {
    parent.kill('SIGTERM');
    fs.closeSync(fd);
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
