'use strict';
// Processes come and go while the table is read: no call throws, and every
// tree stays well-formed.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('child_process');
const info = require('../..');
const { byFunction } = require('./shapes');

test('process churn never breaks the process table readers', { timeout: 120000 }, async () => {
  // About 2,000 short-lived processes in batches of 20, each batch reaped.
  const churn = spawn('sh', ['-c',
    'i=0; while [ $i -lt 100 ]; do j=0; while [ $j -lt 20 ]; do /bin/true & j=$((j+1)); done; wait; i=$((i+1)); done'],
  { stdio: 'ignore' });
  const done = new Promise((resolve) => churn.on('exit', resolve));
  let running = true;
  done.then(() => { running = false; });

  let rounds = 0;
  while (running) {
    byFunction.getProcessInfo(info.getProcessInfo(1));
    const self = info.getCurrentProcessInfo();
    byFunction.getCurrentProcessInfo(self);
    assert.equal(self.pid, process.pid);
    byFunction.getDiskInfo(info.getDiskInfo());
    rounds++;
    await new Promise((resolve) => setImmediate(resolve));
  }
  assert.equal(await done, 0);
  assert.ok(rounds >= 3, `only ${rounds} rounds ran during the churn`);
});
