'use strict';
// The network calls in network namespaces of the test's own: two namespaces
// joined by a veth pair, with traffic between its ends. The calls run in a
// child entered into one of them with nsenter, as a process enters a
// container's network: it keeps the host's /sys, so figures must come from
// its own namespace, not from sysfs. Needs root (CI runs as root).
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawn } = require('child_process');
const path = require('path');

const addon = path.resolve(__dirname, '../..');
const MiB = 2 ** 20;
const twoDecimals = (x) => Math.round(x * 100) / 100;
const tag = `${process.pid}-${Math.random().toString(36).slice(2, 8)}`;
const nsA = `sysinfo-a-${tag}`;
const nsB = `sysinfo-b-${tag}`;
const ip = (...args) => execFileSync('ip', args, { encoding: 'utf8' });

let setUp = null;
try {
  ip('netns', 'add', nsA);
  ip('netns', 'add', nsB);
  ip('-n', nsA, 'link', 'add', 'va', 'type', 'veth', 'peer', 'name', 'vb', 'netns', nsB);
  for (const [ns, dev, address] of [[nsA, 'va', '10.200.0.1/24'], [nsB, 'vb', '10.200.0.2/24']]) {
    ip('-n', ns, 'link', 'set', 'lo', 'up');
    ip('-n', ns, 'addr', 'add', address, 'dev', dev);
    ip('-n', ns, 'link', 'set', dev, 'up');
  }
  setUp = true;
} catch (error) {
  setUp = error.message.split('\n')[0];
}
const skip = setUp === true ? false : `network namespaces need root (${setUp})`;

test.after(() => {
  for (const ns of [nsA, nsB]) {
    try {
      ip('netns', 'del', ns);
    } catch {
      // not made
    }
  }
});

// Runs `body` (a function's source, given the add-on) in a node entered into
// nsA's network only; resolves with what it prints as JSON. `onReady` is
// called with the child once it has printed "ready".
function inNamespace(body, onReady) {
  const script = `
    const info = require(${JSON.stringify(addon)});
    const fs = require('fs');
    const counters = (name) => {
      const line = fs.readFileSync('/proc/self/net/dev', 'utf8').split('\\n')
        .find((l) => l.trim().startsWith(name + ':'));
      const f = line.split(':')[1].trim().split(/\\s+/).map(Number);
      return { rx: f[0], tx: f[8] };
    };
    const ready = () => fs.writeSync(1, 'ready\\n');
    fs.writeSync(1, JSON.stringify((${body})(info, counters, ready)) + '\\n');
  `;
  const child = spawn('nsenter', [`--net=/run/netns/${nsA}`, process.execPath, '-e', script],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  return new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => {
      out += chunk;
      if (onReady && out.startsWith('ready\n')) {
        onReady(child);
        onReady = null;
      }
    });
    child.once('error', reject);
    child.once('exit', (code, signal) => {
      if (code !== 0) reject(new Error(`child ended with ${code ?? signal}`));
      else resolve(JSON.parse(out.replace(/^ready\n/, '')));
    });
  });
}

// Sends UDP datagrams from va to vb (about 2 MB/s) until stopped; nothing
// listens, so vb answers with a few rate-limited ICMP errors.
function startTraffic() {
  const script = `
    const socket = require('dgram').createSocket('udp4');
    const chunk = Buffer.alloc(1000, 1);
    setInterval(() => { for (let i = 0; i < 10; i += 1) socket.send(chunk, 9, '10.200.0.2'); }, 5);
    process.stdout.write('sending\\n');
  `;
  const child = spawn('nsenter', [`--net=/run/netns/${nsA}`, process.execPath, '-e', script],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    child.once('error', reject);
    child.stdout.once('data', () => setTimeout(() => resolve(child), 200));
  });
}

function stopTraffic(child) {
  return new Promise((resolve) => {
    child.once('exit', resolve);
    process.kill(child.pid, 'SIGKILL');
  });
}

const linksOfA = () => new Map(JSON.parse(ip('-n', nsA, '-s', '-j', 'link', 'show')).map((l) => [l.ifname, l]));

test('counters and MAC addresses are those of the namespace, as ip -s link shows them', { skip }, async () => {
  const traffic = await startTraffic();
  await new Promise((resolve) => setTimeout(resolve, 300));
  await stopTraffic(traffic);
  const before = linksOfA();
  const { all, current } = await inNamespace(`(info) => ({
    all: info.getNetworkInfo(), current: info.getCurrentNetwork() })`);
  const after = linksOfA();

  // Only this namespace's interfaces: none of the host's (eth0) leaks in.
  assert.deepEqual(all.map((n) => n.name), [...after.keys()]);
  assert.deepEqual(all.map((n) => n.name), ['lo', 'va']);
  for (const n of all) {
    const [then, now] = [before.get(n.name), after.get(n.name)];
    assert.equal(n.macAddr, now.address, n.name);
    for (const [key, direction] of [['totalDownload', 'rx'], ['totalUpload', 'tx']]) {
      assert.ok(n[key] >= twoDecimals(then.stats64[direction].bytes / MiB)
        && n[key] <= twoDecimals(now.stats64[direction].bytes / MiB),
      `${n.name}.${key} ${n[key]} against ${then.stats64[direction].bytes}..${now.stats64[direction].bytes} bytes`);
    }
  }
  const va = all.find((n) => n.name === 'va');
  assert.ok(va.totalUpload > 0.1, `va sent ${va.totalUpload} MiB`);
  assert.deepEqual(va.ipInfo.filter((i) => i.ipAddress.includes('.')), [{ ipAddress: '10.200.0.1', netmask: 24 }]);
  // The namespace's loopback carried nothing, whatever the host's did.
  assert.equal(all[0].totalDownload, twoDecimals(after.get('lo').stats64.rx.bytes / MiB));
  assert.equal(current.name, 'va');
  assert.equal(current.macAddr, after.get('va').address);
});

test('rates cover the measured window, even when the process is stopped inside it', { skip }, async () => {
  const traffic = await startTraffic();
  try {
    // The stop lands inside the 100 ms wait when the child runs at once
    // after "ready"; on a busy machine it may miss, so it is tried again.
    let run;
    for (let attempt = 0; attempt < 3; attempt += 1) {
      run = await inNamespace(`(info, counters, ready) => {
        ready();
        const start = process.hrtime.bigint();
        const before = counters('va');
        const va = info.getNetworkInfo().find((n) => n.name === 'va');
        const after = counters('va');
        return { va, sent: after.tx - before.tx, seconds: Number(process.hrtime.bigint() - start) / 1e9 };
      }`, (child) => setTimeout(() => {
        process.kill(child.pid, 'SIGSTOP');
        setTimeout(() => process.kill(child.pid, 'SIGCONT'), 300);
      }, 30));
      if (run.seconds >= 0.3) break;
    }
    assert.ok(run.seconds >= 0.3, `the stop missed the call (${run.seconds} s)`);
    // The wait ends during the stop, so the window is about 330 ms, nearly
    // all of the call: its bytes over 0.1 s would be 3.3 times the rate of
    // what the call saw move.
    const average = run.sent / 1024 / run.seconds;
    assert.ok(run.va.upload > 0.5 * average && run.va.upload < 1.5 * average,
      `upload ${run.va.upload} KiB/s against ${average.toFixed(2)} KiB/s moved during the call`);
  } finally {
    await stopTraffic(traffic);
  }
});

test('an interface made during the window is listed, with no traffic of its own', { skip }, async () => {
  // A veth pair made in the middle of the wait, after the first sample, is
  // in the result with zero rates. On a busy machine `ip` may only run after
  // the call has returned: the child then sees no vnew yet, which says the
  // pair came after the window, and the case is made again.
  let result;
  let added;
  let making;
  for (let attempt = 0; attempt < 10 && result === undefined; attempt++) {
    const got = await inNamespace(`(info, counters, ready) => {
      ready();
      const all = info.getNetworkInfo();
      const made = fs.readFileSync('/proc/self/net/dev', 'utf8').split('\\n').some((l) => l.trim().startsWith('vnew:'));
      return { all, made };
    }`, () => {
      making = new Promise((resolve) => setTimeout(() => {
        ip('-n', nsA, 'link', 'add', 'vnew', 'type', 'veth', 'peer', 'name', 'vpeer');
        resolve();
      }, 20));
    });
    await making;
    added = linksOfA();
    ip('-n', nsA, 'link', 'del', 'vnew');
    if (got.made) result = got.all;
  }
  assert.ok(result !== undefined, 'the pair was never made within the call');
  // In interface-index order, as ip lists them.
  assert.deepEqual(result.map((n) => n.name), [...added.keys()]);
  assert.ok(added.has('vnew') && added.has('vpeer'));
  const vnew = result.find((n) => n.name === 'vnew');
  assert.equal(vnew.macAddr, added.get('vnew').address);
  assert.equal(vnew.upload + vnew.download, 0);
});

test('the promises entry reads the second sample whole: changes in the window show', { skip }, () => {
  // In a network namespace of the child's own: an address replaced and an
  // interface renamed while the promised call's window is open.
  const script = `
    const { execFileSync } = require('child_process');
    const ip = (cmd) => execFileSync('ip', ['-batch', '-'], { input: cmd });
    const promises = require(${JSON.stringify(path.join(addon, 'promises.js'))});
    ip('link add keep0 type veth peer name keep1\\naddr add 10.78.0.1/24 dev keep0\\nlink set keep0 up\\n' +
      'link add old0 type veth peer name old1\\n');
    const pending = promises.getNetworkInfo();
    const change = 'addr del 10.78.0.1/24 dev keep0\\naddr add 10.78.0.9/24 dev keep0\\nlink set old0 name new0\\n';
    setTimeout(() => ip(change), 30);
    pending.then((all) => process.stdout.write(JSON.stringify(all.map((n) => [n.name, n.ipInfo
      .filter((a) => !a.ipAddress.includes(':')).map((a) => a.ipAddress)]))));
  `;
  const out = execFileSync('unshare', ['-n', process.execPath, '-e', script], { encoding: 'utf8' });
  const got = new Map(JSON.parse(out));
  assert.deepEqual(got.get('keep0'), ['10.78.0.9']);
  assert.ok(got.has('new0') && !got.has('old0'), out);
});
