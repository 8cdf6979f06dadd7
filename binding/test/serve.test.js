'use strict';
// `system-info serve` under abuse and slow volumes, with TLS, basic
// authentication and headers from a web config file, and its label values.
// Every server listens on 127.0.0.1 (or inside a network namespace of its
// own) and is stopped by its id.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const { spawnSync, execFileSync } = require('child_process');
const bcrypt = require('bcryptjs');
const { startServe, request, makeCertificates, bin, root } = require('./serve_helpers');
const { ClientLog, HEADER_TIMEOUT_MS, MAX_CONNECTIONS } = require('../../lib/serve');

const isRoot = process.getuid?.() === 0;
const canUnshare = isRoot && spawnSync('unshare', ['-m', '-n', 'true']).status === 0;

// A shell function `add NAME` making an idle interface: dummy, or ifb where
// the kernel has no dummy driver.
const ADD_LINK = 'add() { ip link add "$1" type dummy 2>/dev/null || ip link add "$1" type ifb; }; ';

async function stop(server) {
  if (server.child.exitCode === null && server.child.signalCode === null) process.kill(server.child.pid, 'SIGTERM');
  return server.exited;
}

test('serve: a bad option or option value prints one line and exits 2', () => {
  for (const args of [['--port', '1'], ['--listen'], ['--listen', 'nowhere'], ['--web.config.file'], ['-x']]) {
    const r = spawnSync(process.execPath, [bin, 'serve', ...args], { encoding: 'utf8' });
    assert.equal(r.status, 2, args.join(' '));
    assert.equal(r.stdout, '');
    assert.equal(r.stderr.split('\n').length, 2, `one line for ${args.join(' ')}: ${r.stderr}`);
    assert.match(r.stderr, /^system-info serve: .*--help/);
  }
});

// Five FUSE volumes whose daemon (the shell that became node, holding the
// /dev/fuse descriptors) never answers: the first scrape waits them out. The
// server is PID 1 of a PID namespace of its own, as the filesystem collector
// lists the mounts of PID 1 (as the exporter does); unshare, its parent,
// passes no signal on.
test('serve: a scrape waiting on stuck volumes holds neither other requests nor SIGTERM',
  { skip: !(canUnshare && fs.existsSync('/dev/fuse')) && 'needs root, unshare and /dev/fuse' }, async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'serve-stuck-'));
    const mounts = [0, 1, 2, 3, 4].map((i) => {
      fs.mkdirSync(path.join(dir, String(i)));
      return `exec ${i + 3}<>/dev/fuse && mount -i -t fuse -o fd=${i + 3},rootmode=40000,user_id=0,group_id=0 ` +
        `/dev/serve-stuck${i} ${path.join(dir, String(i))}`;
    });
    const script = `mount --make-rprivate / && ${mounts.join(' && ')} && exec "$0" "$@"`;
    const server = startServe(['--listen', '127.0.0.1:0'],
      { wrap: ['unshare', '-m', '-p', '--kill-child', '--mount-proc', 'sh', '-c', script] });
    let serverPid = null;
    try {
      const port = await server.listening;
      const unsharePid = server.child.pid;
      const child = Number(fs.readFileSync(`/proc/${unsharePid}/task/${unsharePid}/children`, 'utf8').trim().split(/\s+/)[0]);
      assert.ok(Number.isInteger(child) && child > 1, `unshare's child: ${child}`);
      serverPid = child;
      const order = [];
      const scrape = request(port).then((r) => { order.push('scrape'); return r; }, (e) => { order.push('scrape cut'); return e; });
      // The scrape is under way (a blocked loop would now be blocked).
      await new Promise((resolve) => setTimeout(resolve, 300));
      const other = await request(port, { path: '/elsewhere' });
      order.push('404');
      assert.equal(other.status, 404);
      process.kill(serverPid, 'SIGTERM');
      assert.deepEqual(await server.exited, { code: 0, signal: null });
      order.push('exit');
      const cut = await scrape;
      assert.equal(order[0], '404', `answered while the scrape waited: ${order}`);
      assert.ok(cut instanceof Error, 'SIGTERM ended the server while the scrape still waited');
    } finally {
      if (server.child.exitCode === null && server.child.signalCode === null) {
        process.kill(serverPid ?? server.child.pid, 'SIGKILL');
      }
      await server.exited;
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

// Sends `text` on a connection of its own; resolves with what came back and
// how long the connection stayed open.
function rawExchange(port, text) {
  return new Promise((resolve) => {
    const started = Date.now();
    const socket = net.connect(port, '127.0.0.1', () => { if (text) socket.write(text); });
    let reply = '';
    socket.on('data', (d) => { reply += d; });
    socket.on('error', () => {});
    socket.on('close', () => resolve({ reply, ms: Date.now() - started }));
  });
}

test('serve: slow and silent clients are cut off after the head limit; hang-ups log nothing', async () => {
  const server = startServe();
  try {
    const port = await server.listening;
    // Clients that hang up early, before and after sending a head.
    for (const text of ['', 'GET /metrics HTTP/1.1\r\nHost: x\r\n']) {
      await new Promise((resolve) => {
        const socket = net.connect(port, '127.0.0.1', () => {
          if (text) socket.write(text);
          setTimeout(() => socket.resetAndDestroy(), 50);
        });
        socket.on('error', () => {});
        socket.on('close', resolve);
      });
    }
    const slow = rawExchange(port, 'GET /metrics HTTP/1.1\r\nHost: x\r\n');
    const silent = rawExchange(port, '');
    // Meanwhile scrapes are answered.
    assert.equal((await request(port)).status, 200);
    for (const r of await Promise.all([slow, silent])) {
      assert.match(r.reply, /^HTTP\/1\.1 408 Request Timeout\r\n/);
      // Not before the limit (Node checks the heads once a second; how much
      // later a busy machine gets to it is the benchmark's business).
      assert.ok(r.ms >= HEADER_TIMEOUT_MS - 100, `cut off after ${r.ms} ms`);
    }
    const lines = server.stderr().trim().split('\n');
    assert.equal(lines.length, 1, `one line for the minute, none for hang-ups: ${server.stderr()}`);
    assert.match(lines[0], /^system-info serve: client error: request head not sent in time/);
    assert.equal((await request(port)).status, 200);
  } finally {
    await stop(server);
  }
});

test('serve: client faults reach the log as one line, then one summary a minute', async () => {
  const lines = [];
  const log = new ClientLog((line) => lines.push(line), 200);
  log.note('malformed request', 'HPE_INVALID_METHOD');
  for (let i = 0; i < 1000; i++) log.note(i % 2 ? 'malformed request' : 'request head not sent in time');
  assert.deepEqual(lines, ['client error: malformed request (HPE_INVALID_METHOD)']);
  while (lines.length < 2) await new Promise((resolve) => setTimeout(resolve, 20));
  assert.deepEqual(lines.slice(1),
    ['1000 more client errors in the last minute: 500 request head not sent in time, 500 malformed request']);
  log.note('malformed request');
  assert.equal(lines.length, 2, 'the next one waits for its minute');
  log.stop();
});

test('serve: past the connection limit the oldest idle connection makes room for a scrape', async () => {
  const server = startServe();
  const sockets = [];
  try {
    const port = await server.listening;
    for (let i = 0; i < MAX_CONNECTIONS; i++) {
      sockets.push(await new Promise((resolve, reject) => {
        const s = net.connect(port, '127.0.0.1', () => resolve(s));
        s.on('error', reject);
      }));
    }
    const firstClosed = new Promise((resolve) => sockets[0].once('close', resolve));
    const closedCount = () => sockets.filter((s) => s.destroyed || s.readyState === 'closed').length;
    // One more connection: a scraper among a limit's worth of idle clients.
    const scrape = await request(port);
    assert.equal(scrape.status, 200);
    // It is closed as the scraper comes in, long before any idle timeout.
    const closed = await Promise.race([firstClosed.then(() => true),
      new Promise((resolve) => setTimeout(resolve, HEADER_TIMEOUT_MS / 2, false))]);
    assert.ok(closed, 'the oldest idle connection was closed');
    assert.equal(closedCount(), 1, 'only the oldest idle connection was closed');
    while (!server.stderr().includes('\n')) await new Promise((resolve) => setTimeout(resolve, 10));
    assert.match(server.stderr(), /^system-info serve: client error: idle connection closed to make room\n$/);
  } finally {
    for (const s of sockets) s.destroy();
    await stop(server);
  }
});

test('serve: interfaces whose names differ only in invalid UTF-8 stay two label values',
  { skip: !canUnshare && 'needs root and unshare' }, () => {
    const script = `${ADD_LINK} add "$(printf 'si\\376')" && add "$(printf 'si\\377')" && add 'si\\xff' && ` +
      'exec "$0" -e "process.stdout.write(require(\'./lib/metrics\').prometheus())"';
    const r = spawnSync('unshare', ['-n', 'sh', '-c', script, process.execPath], { cwd: root, encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
    const devices = [...r.stdout.matchAll(/^node_network_receive_bytes_total\{device="([^"]*)"\}/gm)].map((m) => m[1]);
    // In the text format a backslash is written twice.
    assert.deepEqual(devices.sort(), ['si\\\\\\\\xff', 'si\\\\xfe', 'si\\\\xff'].sort());
    const series = r.stdout.split('\n').filter((l) => l && !l.startsWith('#')).map((l) => l.slice(0, l.lastIndexOf(' ')));
    assert.equal(new Set(series).size, series.length, 'no series twice');
    // promtool finds nothing but its advice on the node exporter's own names.
    const check = spawnSync('promtool', ['check', 'metrics'], { input: r.stdout, encoding: 'utf8' });
    assert.ok(check.status === 0 || check.status === 3, check.stdout + check.stderr);
    const advice = /^(node_(memory|netstat|sockstat)_\S+ metric names should be written in 'snake_case' not 'camelCase'|node_entropy_\w+_bits use base unit "bytes" instead of "bits")$/;
    assert.deepEqual(`${check.stdout}${check.stderr}`.split('\n').filter((l) => l && !advice.test(l)), []);
  });

test('serve: beyond loopback without authentication, one warning line names what is open',
  { skip: !canUnshare && 'needs root and unshare' }, async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'serve-exposed-'));
    const config = path.join(dir, 'web.yml');
    fs.writeFileSync(config, `basic_auth_users:\n  prom: ${bcrypt.hashSync('secret', 4)}\n`);
    // An address of a network namespace of the test's own, which nothing
    // outside it reaches.
    const wrap = ['unshare', '-n', 'sh', '-c',
      `${ADD_LINK} ip link set lo up && add serve0 && ip addr add 198.51.100.7/24 dev serve0 && ` +
      'ip link set serve0 up && exec "$0" "$@"'];
    try {
      for (const [args, warned] of [[[], true], [['--web.config.file', config], false]]) {
        const server = startServe(['--listen', '198.51.100.7:0', ...args], { wrap });
        await server.listening;
        await stop(server);
        const lines = server.stderr().split('\n').filter(Boolean);
        if (warned) {
          assert.equal(lines.length, 1, server.stderr());
          assert.match(lines[0], /^system-info serve: warning: 198\.51\.100\.7:\d+ is open without authentication: anyone who reaches the port can read .*host name.*mount points/);
        } else {
          assert.deepEqual(lines, []);
        }
      }
      const local = startServe();
      await local.listening;
      await stop(local);
      assert.equal(local.stderr(), '', 'loopback gives no warning');
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

// ---- the web config file --------------------------------------------------

function curl(port, args) {
  const r = spawnSync('curl', ['-s', '-o', '/dev/null', '-w', '%{http_code}', ...args, `https://127.0.0.1:${port}/metrics`],
    { encoding: 'utf8' });
  return r.stdout;
}

test('serve: TLS and basic auth from the web config file guard every path; headers are set', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'serve-tls-'));
  let server = null;
  try {
    const certs = makeCertificates(dir);
    // Relative paths are the config file's own directory's.
    fs.writeFileSync(path.join(dir, 'web.yml'), [
      'tls_server_config:', '  cert_file: server.crt', '  key_file: server.key', '  min_version: TLS12',
      'http_server_config:', '  headers:', '    X-Frame-Options: deny', '    Strict-Transport-Security: max-age=31536000',
      'basic_auth_users:', `  prom: ${bcrypt.hashSync('scrape secret', 4)}`, `  other: ${bcrypt.hashSync('x', 4)}`, ''].join('\n'));
    server = startServe(['--listen', '127.0.0.1:0', '--web.config.file', path.join(dir, 'web.yml')]);
    const port = await server.listening;
    assert.match(server.stdout(), /listening on https:\/\/127\.0\.0\.1:\d+\/metrics/);
    const ca = path.join(dir, 'ca.crt');
    assert.equal(curl(port, ['--cacert', ca]), '401');
    assert.equal(curl(port, ['--cacert', ca, '-u', 'prom:wrong']), '401');
    assert.equal(curl(port, ['--cacert', ca, '-u', 'nobody:scrape secret']), '401');
    assert.equal(curl(port, ['--cacert', ca, '-u', 'prom:scrape secret']), '200');
    assert.equal(curl(port, ['--cacert', ca, '-u', 'other:x']), '200');
    assert.equal(curl(port, ['--cacert', ca, '-u', 'prom:scrape secret', '--tls-max', '1.1']), '000', 'TLS 1.1 refused');
    const denied = await request(port, { ca: certs.ca, path: '/elsewhere' });
    assert.equal(denied.status, 401, 'a path that does not exist asks for credentials first');
    assert.equal(denied.headers['www-authenticate'], 'Basic realm="system-info"');
    assert.equal(denied.headers['x-frame-options'], 'deny');
    const ok = await request(port, { ca: certs.ca, auth: 'prom:scrape secret' });
    assert.equal(ok.status, 200);
    assert.match(ok.body, /^node_load1 /m);
    assert.equal(ok.headers['strict-transport-security'], 'max-age=31536000');
    // Plain HTTP on the TLS port gets no metrics.
    const plain = await request(port).catch((e) => e);
    assert.ok(plain instanceof Error || plain.status === 400, `plain HTTP: ${plain.status ?? plain.message}`);
    assert.ok(!server.stderr().includes('scrape secret'), 'no password in the log');
  } finally {
    if (server) await stop(server);
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('serve: a client certificate policy from the web config file', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'serve-mtls-'));
  try {
    const certs = makeCertificates(dir);
    const other = fs.mkdtempSync(path.join(dir, 'other-'));
    makeCertificates(other);
    const inlineCa = `  client_ca: ${JSON.stringify(certs.ca.toString('utf8'))}`;
    for (const [policy, none, trusted, stranger, extra = ['  client_ca_file: ca.crt']] of [
      ['RequireAndVerifyClientCert', '000', '200', '000'],
      ['VerifyClientCertIfGiven', '200', '200', '000'],
      ['RequireAnyClientCert', '000', '200', '200'],
      // The CA inline, and the names a certificate must carry.
      ['RequireAndVerifyClientCert', '000', '200', '000', [inlineCa, '  client_allowed_sans: [other.example, scraper.example]']],
      ['RequireAndVerifyClientCert', '000', '000', '000', [inlineCa, '  client_allowed_sans: [other.example]']],
    ]) {
      fs.writeFileSync(path.join(dir, 'web.yml'), ['tls_server_config:', '  cert_file: server.crt',
        '  key_file: server.key', `  client_auth_type: ${policy}`, ...extra, ''].join('\n'));
      const server = startServe(['--listen', '127.0.0.1:0', '--web.config.file', path.join(dir, 'web.yml')]);
      try {
        const port = await server.listening;
        const ca = ['--cacert', path.join(dir, 'ca.crt')];
        assert.equal(curl(port, ca), none, `${policy} without a certificate`);
        assert.equal(curl(port, [...ca, '--cert', path.join(dir, 'client.crt'), '--key', path.join(dir, 'client.key')]),
          trusted, `${policy} ${extra} with a trusted certificate`);
        assert.equal(curl(port, [...ca, '--cert', path.join(other, 'client.crt'), '--key', path.join(other, 'client.key')]),
          stranger, `${policy} with a certificate of another CA`);
        assert.ok(certs.ca.length > 0);
      } finally {
        await stop(server);
      }
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

const basic = (user, password) => `Basic ${Buffer.from(`${user}:${password}`).toString('base64')}`;

test('serve: accepted credentials outlive any number of refused ones; no two pairs share an entry', async () => {
  const { makeAuthenticator } = require('../../lib/web_config');
  // A pool that runs bcrypt here and counts the checks.
  let checks = 0;
  let busy = false;
  const pool = {
    check(password, hash) {
      if (busy) return null;
      checks += 1;
      return Promise.resolve(bcrypt.compareSync(password, hash));
    },
  };
  const users = new Map([['alice', bcrypt.hashSync('p\0q', 4)], ['bob', bcrypt.hashSync('right', 4)]]);
  const auth = makeAuthenticator(users, { pool });
  const cases = [
    [basic('alice', 'p\0q'), 'ok'],
    // The same bytes split elsewhere: another user's pair.
    [basic('alice\0p', 'q'), 'denied'],
    [basic('alice', 'p'), 'denied'],
    [basic('bob', 'right'), 'ok'],
    [basic('nobody', 'right'), 'denied'],
    [undefined, 'denied'],
    ['Basic !!!', 'denied'],
    [`Basic ${Buffer.from('no colon').toString('base64')}`, 'denied'],
    ['Bearer abc', 'denied'],
  ];
  for (const [header, verdict] of cases) assert.equal(await auth(header), verdict, String(header));
  assert.equal(checks, 5, 'one bcrypt check for each new pair');
  // Far more refused pairs than are remembered: bob's stays.
  for (let i = 0; i < 1000; i++) assert.equal(await auth(basic('bob', `wrong ${i}`)), 'denied');
  const before = checks;
  assert.equal(await auth(basic('bob', 'right')), 'ok');
  assert.equal(await auth(basic('alice', 'p\0q')), 'ok');
  assert.equal(checks, before, 'accepted pairs answered from memory after 1000 refused ones');
  // With every bcrypt thread busy, a new pair is not queued without end;
  // a pair seen before is still answered.
  busy = true;
  assert.equal(await auth(basic('bob', 'another')), 'busy');
  assert.equal(await auth(basic('bob', 'right')), 'ok');
});

test('serve: the bcrypt pool answers false for anything bcrypt refuses, and refuses work past its bound', async () => {
  const { BcryptPool } = require('../../lib/bcrypt_pool');
  const pool = new BcryptPool({ size: 1, queue: 1 });
  try {
    const hash = bcrypt.hashSync('right', 4);
    const answers = await Promise.all([pool.check('right', hash), pool.check('wrong', hash)]);
    assert.deepEqual(answers, [true, false]);
    for (const bad of ['not a hash', `$2x$04$${hash.slice(7)}`, `$2b$03$${hash.slice(7)}`, '']) {
      assert.equal(await pool.check('right', bad), false, bad);
    }
    // One running, one waiting: the third is refused at once.
    const slow = bcrypt.hashSync('x', 12);
    const running = [pool.check('a', slow), pool.check('b', slow)];
    assert.equal(pool.check('c', slow), null);
    assert.deepEqual(await Promise.all(running), [false, false]);
  } finally {
    await pool.close();
  }
});

// Wrong passwords at a cost of hundreds of milliseconds each: they queue on
// the bcrypt threads or are turned away with 429, while the scraper, whose
// pair is already accepted, is answered from memory meanwhile.
test('serve: a flood of wrong passwords does not hold up a scraper whose credentials are accepted', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'serve-auth-flood-'));
  let server = null;
  try {
    fs.writeFileSync(path.join(dir, 'web.yml'), `basic_auth_users:\n  prom: ${bcrypt.hashSync('right', 13)}\n`);
    server = startServe(['--listen', '127.0.0.1:0', '--web.config.file', path.join(dir, 'web.yml')]);
    const port = await server.listening;
    assert.equal((await request(port, { auth: 'prom:right' })).status, 200);
    const events = [];
    const flood = Array.from({ length: 40 }, (_, i) => request(port, { auth: `prom:wrong ${i}` }).then((r) => {
      events.push(r.status);
      return r.status;
    }));
    for (let i = 0; i < 5; i++) {
      const r = await request(port, { auth: 'prom:right' });
      assert.equal(r.status, 200);
      events.push('scrape');
    }
    const statuses = await Promise.all(flood);
    assert.deepEqual(statuses.filter((s) => s !== 401 && s !== 429), [], 'wrong passwords get 401 or 429');
    assert.ok(statuses.includes(429), 'checks past the bound are turned away at once');
    assert.ok(statuses.includes(401), 'checks within the bound run');
    // Every scrape was answered while a check of a wrong password still ran.
    assert.ok(events.lastIndexOf('scrape') < events.lastIndexOf(401), events.join(' '));
    assert.ok(!server.stderr().includes('wrong'), 'no password in the log');
  } finally {
    if (server) await stop(server);
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('serve: users of several bcrypt costs start with a warning; the highest cost hashes nothing at start', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'serve-auth-costs-'));
  try {
    const fake = (cost) => `$2b$${cost}$${'a'.repeat(53)}`;
    for (const [users, warned] of [
      [[['a', bcrypt.hashSync('x', 4)], ['b', bcrypt.hashSync('y', 5)]], /bcrypt costs 4, 5: /],
      [[['a', bcrypt.hashSync('x', 4)], ['b', bcrypt.hashSync('y', 4)]], null],
      // A dummy hash of cost 31 made at start would take days.
      [[['a', fake(31)]], null],
    ]) {
      fs.writeFileSync(path.join(dir, 'web.yml'), `basic_auth_users:\n${users.map(([u, h]) => `  ${u}: ${h}`).join('\n')}\n`);
      const server = startServe(['--listen', '127.0.0.1:0', '--web.config.file', path.join(dir, 'web.yml')]);
      try {
        let timer;
        const hung = new Promise((resolve) => { timer = setTimeout(resolve, 60000, 'hung'); });
        const port = await Promise.race([server.listening, hung]);
        clearTimeout(timer);
        assert.notEqual(port, 'hung', 'the start did not finish');
        assert.equal((await request(port)).status, 401);
        const lines = server.stderr().split('\n').filter(Boolean);
        if (warned) {
          assert.equal(lines.length, 1, server.stderr());
          assert.match(lines[0], warned);
        } else {
          assert.deepEqual(lines, []);
        }
      } finally {
        await stop(server);
      }
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('serve: a malformed web config file stops the start with one line naming the key', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'serve-bad-config-'));
  try {
    makeCertificates(dir);
    const hash = bcrypt.hashSync('x', 4);
    const cases = [
      ['tls_server_config:\n  cert_fil: server.crt\n', /tls_server_config\.cert_fil: unknown key/],
      ['tls_server_config:\n  cert_file: server.crt\n', /tls_server_config\.key_file: is missing/],
      ['tls_server_config:\n  cert_file: missing.crt\n  key_file: server.key\n', /tls_server_config\.cert_file: cannot read .*missing\.crt: ENOENT/],
      ['tls_server_config:\n  cert_file: server.crt\n  key_file: ca.key\n', /tls_server_config: the certificate, key or client CA cannot be used/],
      ['tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n  min_version: TLS9\n', /tls_server_config\.min_version: must be one of TLS10/],
      ['tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n  client_auth_type: Sometimes\n', /tls_server_config\.client_auth_type: must be one of/],
      ['tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n  client_ca_file: ca.crt\n', /tls_server_config\.client_ca_file: is set but client_auth_type/],
      ['tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n  client_auth_type: RequireAndVerifyClientCert\n', /tls_server_config\.client_ca_file: is needed/],
      ['tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n  cipher_suites: [AES128-GCM-SHA256]\n', /tls_server_config\.cipher_suites: unknown cipher suite 'AES128-GCM-SHA256' \(Go's names/],
      ['tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n  cipher_suites: [TLS_AES_128_GCM_SHA256]\n', /tls_server_config\.cipher_suites: names no suite for TLS 1\.2/],
      ['tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n  curve_preferences: [CurveP999]\n', /tls_server_config\.curve_preferences: must name CurveP256, CurveP384, CurveP521, X25519, not 'CurveP999'/],
      ['tls_server_config:\n  cert_file: server.crt\n  cert: x\n  key_file: server.key\n', /tls_server_config\.cert: and cert_file cannot both be set/],
      ['tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n  client_allowed_sans: [client]\n', /tls_server_config\.client_allowed_sans: needs a client_auth_type that verifies/],
      ['rate_limit:\n  interval: 1s\n', /rate_limit: is not supported by system-info serve/],
      // Files that are not regular, or too large to be one of these.
      ['tls_server_config:\n  cert_file: fifo\n  key_file: server.key\n', /tls_server_config\.cert_file: cannot read \S+fifo: is not a regular file/],
      ['tls_server_config:\n  cert_file: /dev/zero\n  key_file: server.key\n', /tls_server_config\.cert_file: cannot read \/dev\/zero: is not a regular file/],
      ['tls_server_config:\n  cert_file: server.crt\n  key_file: big\n', /tls_server_config\.key_file: cannot read \S+big: is larger than 1 MiB/],
      // A client CA file no client certificate could ever chain to.
      ['tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: empty\n', /tls_server_config\.client_ca_file: holds no certificate/],
      ['tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: server.key\n', /tls_server_config\.client_ca_file: holds no certificate/],
      // Hashes bcrypt cannot check: every login of the user would fail.
      [`basic_auth_users:\n  prom: ${hash.replace(/^\$2.\$04/, '$2b$03')}\n`, /basic_auth_users\.prom: has bcrypt cost 3; bcrypt takes 4 to 31/],
      [`basic_auth_users:\n  prom: ${hash.replace(/^\$2./, '$2x')}\n`, /basic_auth_users\.prom: must be a bcrypt hash of revision 2a, 2b or 2y/],
      [`basic_auth_users:\n  prom: ${hash.replace(/^\$2.\$04/, '$2y$32')}\n`, /basic_auth_users\.prom: has bcrypt cost 32/],
      // Control characters of the file are written as escapes.
      ['basic_auth_users:\n  "a\\e[31mb": plaintext\n', /basic_auth_users\.a\\x1b\[31mb: must be a bcrypt hash/],
      ['basic_auth_users:\n  prom: plaintext\n', /basic_auth_users\.prom: must be a bcrypt hash/],
      [`basic_auth_users: [${hash}]\n`, /basic_auth_users: must be a mapping/],
      ['http_server_config:\n  headers:\n    Set-Cookie: a=b\n', /http_server_config\.headers\.Set-Cookie: cannot be set/],
      ['http_server_config:\n  headers:\n    X-Frame-Options: allow\n', /http_server_config\.headers\.X-Frame-Options: must be one of deny, sameorigin/],
      ['http_server_config:\n  http2: sometimes\n', /http_server_config\.http2: must be true or false/],
      ['basic_auth_user:\n  prom: x\n', /basic_auth_user: unknown key/],
      ['basic_auth_users:\n  a: 1\n  a: 2\n', /Map keys must be unique at line 3/],
      ['tls_server_config: [\n', /at line \d+/],
    ];
    execFileSync('mkfifo', [path.join(dir, 'fifo')]);
    fs.writeFileSync(path.join(dir, 'big'), Buffer.alloc((1 << 20) + 1, 'a'));
    fs.writeFileSync(path.join(dir, 'empty'), '');
    for (const [text, message] of cases) {
      fs.writeFileSync(path.join(dir, 'web.yml'), text);
      // A start that hangs (on a FIFO, say) is cut off, and fails here.
      const r = spawnSync(process.execPath, [bin, 'serve', '--listen', '127.0.0.1:0', '--web.config.file',
        path.join(dir, 'web.yml')], { encoding: 'utf8', timeout: 60000 });
      assert.ok(!/[\x00-\x09\x0b-\x1f\x7f]/.test(r.stderr), `no control character in the line: ${JSON.stringify(r.stderr)}`);
      assert.equal(r.status, 1, text);
      assert.equal(r.stdout, '', `${text}: never listened`);
      assert.equal(r.stderr.split('\n').length, 2, `one line for ${text}: ${r.stderr}`);
      assert.match(r.stderr, /^system-info serve: --web\.config\.file \S+web\.yml: /);
      assert.match(r.stderr, message, text);
    }
    const missing = spawnSync(process.execPath, [bin, 'serve', '--web.config.file', path.join(dir, 'none.yml')], { encoding: 'utf8' });
    assert.equal(missing.status, 1);
    assert.match(missing.stderr, /^system-info serve: --web\.config\.file \S+none\.yml: cannot read .*: ENOENT\n$/);
    // The file itself: a FIFO, or /dev/zero, which would grow the process
    // to the size of the memory.
    for (const [file, message] of [[path.join(dir, 'fifo'), /is not a regular file/], ['/dev/zero', /is not a regular file/],
      [path.join(dir, 'big'), /is larger than 1 MiB/]]) {
      const r = spawnSync(process.execPath, [bin, 'serve', '--web.config.file', file], { encoding: 'utf8', timeout: 60000 });
      assert.equal(r.status, 1, `${file}: ${r.error ?? r.stderr}`);
      assert.equal(r.stderr.split('\n').length, 2, r.stderr);
      assert.match(r.stderr, message);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('serve: the entry loads no YAML or bcrypt package unless a web config file is given', () => {
  const r = spawnSync(process.execPath, ['-e', "require('./lib/serve'); require('system_info_node/metrics').prometheus();" +
    "console.log(Object.keys(require.cache).filter((k) => /node_modules\\/(yaml|bcryptjs)\\//.test(k)).length)"],
  { cwd: root, encoding: 'utf8' });
  assert.equal(r.stdout.trim(), '0', r.stderr);
});

test('serve: a real Prometheus scrapes over TLS with basic auth', { timeout: 90000 }, async () => {
  const { freePort } = require('../../bench/metrics');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'serve-prometheus-tls-'));
  let server = null;
  let prometheus = null;
  try {
    makeCertificates(dir);
    fs.writeFileSync(path.join(dir, 'password'), 'scrape secret');
    fs.writeFileSync(path.join(dir, 'web.yml'), ['tls_server_config:', '  cert_file: server.crt', '  key_file: server.key',
      'basic_auth_users:', `  prom: ${bcrypt.hashSync('scrape secret', 10)}`, ''].join('\n'));
    server = startServe(['--listen', '127.0.0.1:0', '--web.config.file', path.join(dir, 'web.yml')]);
    const port = await server.listening;
    const prometheusPort = await freePort();
    const job = (name, password) => [`  - job_name: ${name}`, '    scheme: https', '    tls_config:',
      `      ca_file: ${path.join(dir, 'ca.crt')}`, '    basic_auth:', '      username: prom',
      `      password_file: ${path.join(dir, password)}`, '    static_configs:', `      - targets: ['127.0.0.1:${port}']`];
    fs.writeFileSync(path.join(dir, 'wrong'), 'not it');
    fs.writeFileSync(path.join(dir, 'prometheus.yml'), ['global:', '  scrape_interval: 1s', 'scrape_configs:',
      ...job('right', 'password'), ...job('wrong', 'wrong'), ''].join('\n'));
    prometheus = require('child_process').spawn('prometheus', [`--config.file=${path.join(dir, 'prometheus.yml')}`,
      `--storage.tsdb.path=${path.join(dir, 'data')}`, `--web.listen-address=127.0.0.1:${prometheusPort}`],
    { stdio: ['ignore', 'ignore', 'pipe'] });
    let log = '';
    prometheus.stderr.on('data', (d) => { log += d; });
    const exited = new Promise((resolve) => prometheus.once('exit', resolve));
    const query = async (q) => {
      const r = await request(prometheusPort, { path: `/api/v1/query?query=${encodeURIComponent(q)}` });
      return JSON.parse(r.body).data.result;
    };
    const deadline = Date.now() + 60000;
    let up = [];
    for (;;) {
      up = await query('up').catch(() => []);
      if (up.length === 2 && (await query('node_load1{job="right"}').catch(() => [])).length > 0) break;
      assert.ok(Date.now() < deadline, `Prometheus scraped within 60 s: ${JSON.stringify(up)} ${log.slice(-2000)}`);
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
    const byJob = Object.fromEntries(up.map((s) => [s.metric.job, s.value[1]]));
    assert.deepEqual(byJob, { right: '1', wrong: '0' });
    const memTotal = Number(/^MemTotal:\s+(\d+) kB$/m.exec(fs.readFileSync('/proc/meminfo', 'utf8'))[1]) * 1024;
    const [stored] = await query('node_memory_MemTotal_bytes{job="right"}');
    assert.equal(Number(stored.value[1]), memTotal);
    process.kill(prometheus.pid, 'SIGTERM');
    await exited;
    prometheus = null;
  } finally {
    if (prometheus) process.kill(prometheus.pid, 'SIGTERM');
    if (server) await stop(server);
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
