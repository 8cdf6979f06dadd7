'use strict';
// `system-info serve` as a drop-in for the node exporter: its flags, the
// options they give the metrics library, collect[], gzip, the request limit
// and shared reads, and TLS as the exporter toolkit configures it (HTTP/2,
// cipher suites, renegotiation, plain HTTP on the TLS port). Every server
// listens on 127.0.0.1 (or in a network namespace of its own) and is
// stopped by its id or closed in this process.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const http2 = require('http2');
const net = require('net');
const os = require('os');
const path = require('path');
const tls = require('tls');
const zlib = require('zlib');
const { spawnSync } = require('child_process');
const bcrypt = require('bcryptjs');
const { startServe, request, makeCertificates, bin } = require('./serve_helpers');
const { parseArgs, start, acceptsGzip } = require('../../lib/serve');

const canUnshare = process.getuid?.() === 0 && spawnSync('unshare', ['-n', 'true']).status === 0;

async function stop(server) {
  if (server.child.exitCode === null && server.child.signalCode === null) process.kill(server.child.pid, 'SIGTERM');
  return server.exited;
}

// Where a test waits for something to happen, a fault would make it wait
// for good: it fails after this instead.
const HANG = 120000;

const DEFAULT_OPTIONS = {
  procfs: '/proc', sysfs: '/sys', rootfs: '/', udevData: '/run/udev/data',
  collectors: { enable: [], disable: [], disableDefaults: false },
  processFamilies: true,
};

test('serve: the node exporter\'s flags become one options object for the metrics library', () => {
  const cases = [
    [[], {}],
    [['--path.procfs', '/host/proc', '--path.sysfs=/host/sys', '--path.rootfs=/host', '--path.udev.data', '/host/run/udev/data'],
      { procfs: '/host/proc', sysfs: '/host/sys', rootfs: '/host', udevData: '/host/run/udev/data' }],
    // The last of --collector.X and --no-collector.X wins.
    [['--collector.disable-defaults', '--collector.cpu', '--collector.meminfo', '--no-collector.meminfo', '--no-collector.zfs',
      '--collector.hwmon=false'],
    { collectors: { enable: ['cpu'], disable: ['meminfo', 'zfs', 'hwmon'], disableDefaults: true } }],
    [['--collector.filesystem.mount-points-exclude=^/(dev|proc|sys)($|/)', '--collector.filesystem.fs-types-exclude', '^tmpfs$',
      '--collector.netdev.device-exclude=^veth', '--collector.diskstats.device-exclude=^loop\\d+$',
      '--collector.textfile.directory', '/var/lib/node_exporter'],
    { filesystem: { mountPointsExclude: '^/(dev|proc|sys)($|/)', fsTypesExclude: '^tmpfs$' },
      netdev: { deviceExclude: '^veth' }, diskstats: { deviceExclude: '^loop\\d+$' },
      textfile: { directory: '/var/lib/node_exporter' } }],
    [['--collector.netdev.device-include=^eth'], { netdev: { deviceInclude: '^eth' } }],
    [['--web.disable-exporter-metrics'], { processFamilies: false }],
  ];
  for (const [args, changed] of cases) {
    assert.deepEqual(parseArgs(args).metricsOptions, { ...DEFAULT_OPTIONS, ...changed }, args.join(' '));
  }
  const web = parseArgs(['--web.listen-address', ':9100', '--listen=[::1]:9200', '--web.telemetry-path=/node',
    '--web.max-requests=0', '--log.level=debug', '--log.format', 'json']);
  assert.deepEqual(web.listen, [{ host: null, port: 9100 }, { host: '::1', port: 9200 }]);
  assert.deepEqual([web.telemetryPath, web.maxRequests, web.logLevel, web.logFormat], ['/node', 0, 'debug', 'json']);
  const plain = parseArgs([]);
  assert.deepEqual([plain.listen, plain.telemetryPath, plain.maxRequests, plain.logFormat],
    [[{ host: '127.0.0.1', port: 9464 }], '/metrics', 40, null]);
});

// A read of the machine that waits until the test lets it finish, and
// remembers the options of each read.
function heldRead() {
  const reads = [];
  const read = (options) => new Promise((resolve) => reads.push({ options, finish: resolve }));
  return { reads, read };
}

async function serveInProcess(options) {
  const server = await start({ host: '127.0.0.1', port: 0, ...options });
  return { server, port: server.address().port, close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }) };
}

async function until(condition) {
  while (!condition()) await new Promise((resolve) => setImmediate(resolve));
}

test('serve: the options and collect[] reach the read; unknown collectors get 400', { timeout: HANG }, async () => {
  const { reads, read } = heldRead();
  const metricsOptions = parseArgs(['--path.rootfs=/host', '--no-collector.zfs']).metricsOptions;
  const { port, close } = await serveInProcess({ read, metricsOptions });
  try {
    const filtered = request(port, { path: '/metrics?collect[]=cpu&collect[]=meminfo&collect[]=cpu' });
    await until(() => reads.length === 1);
    // Each read also takes the log's hook for its collectors' failures.
    const given = (n) => {
      const { onCollectorError, ...rest } = reads[n].options;
      assert.equal(typeof onCollectorError, 'function');
      return rest;
    };
    assert.deepEqual(given(0), { ...metricsOptions, include: ['cpu', 'meminfo'] });
    reads[0].finish('node_load1 1\n');
    assert.equal((await filtered).body, 'node_load1 1\n');
    const all = request(port);
    await until(() => reads.length === 2);
    assert.deepEqual(given(1), metricsOptions);
    reads[1].finish('');
    await all;
    for (const bad of ['Cpu', 'cpu.info', '', 'a b']) {
      const r = await request(port, { path: `/metrics?collect[]=${encodeURIComponent(bad)}` });
      assert.equal(r.status, 400, bad);
      assert.match(r.body, /^collect\[\]: /);
    }
    assert.equal(reads.length, 2, 'no read for a refused filter');
  } finally {
    await close();
  }
});

test('serve: scrapes at once share one read and one body; past --web.max-requests they get 503', { timeout: HANG }, async () => {
  const { reads, read } = heldRead();
  const { port, close } = await serveInProcess({ read, maxRequests: 3 });
  try {
    const answers = [];
    const scrapes = Array.from({ length: 5 }, () => request(port).then((r) => { answers.push(r.status); return r; }));
    // Three wait on the read; the other two are turned away meanwhile.
    await until(() => answers.length === 2);
    assert.deepEqual(answers, [503, 503]);
    assert.equal(reads.length, 1, 'one read for the scrapes under way');
    const text = '# TYPE node_load1 gauge\nnode_load1 0.5\n';
    reads[0].finish(text);
    const done = await Promise.all(scrapes);
    assert.deepEqual(done.map((r) => r.status).sort(), [200, 200, 200, 503, 503]);
    for (const r of done.filter((x) => x.status === 200)) assert.equal(r.body, text);
    assert.match(done.find((r) => r.status === 503).body, /Limit of concurrent requests reached \(3\)/);
    // Nothing is kept: the next scrape reads again.
    const later = request(port);
    await until(() => reads.length === 2);
    reads[1].finish('node_load1 0.6\n');
    assert.equal((await later).body, 'node_load1 0.6\n');
  } finally {
    await close();
  }
});

test('serve: gzip when the scraper asks for it', async () => {
  for (const [header, gzip] of [['gzip', true], ['deflate, gzip;q=0.5', true], ['*', true], ['gzip;q=0', false],
    ['identity', false], ['', false], [undefined, false], ['x-gzip', false], ['GZIP', true], ['*;q=0, gzip', true]]) {
    assert.equal(acceptsGzip(header), gzip, String(header));
  }
  const text = require('../../lib/metrics').prometheus();
  const { port, close } = await serveInProcess({ read: async () => text });
  try {
    const zipped = await request(port, { headers: { 'Accept-Encoding': 'gzip' }, raw: true });
    assert.equal(zipped.headers['content-encoding'], 'gzip');
    assert.equal(zipped.headers.vary, 'Accept-Encoding');
    assert.equal(zlib.gunzipSync(zipped.body).toString('utf8'), text);
    assert.ok(zipped.body.length < text.length / 3, `${zipped.body.length} bytes gzipped of ${text.length}`);
    const plain = await request(port, { headers: { 'Accept-Encoding': 'gzip;q=0' } });
    assert.equal(plain.headers['content-encoding'], undefined);
    assert.equal(plain.body, text);
  } finally {
    await close();
  }
});

test('serve: flags of the node exporter it does not implement, and bad values, get one line and exit 2', () => {
  for (const [args, message] of [
    [['--web.systemd-socket'], /--web\.systemd-socket is a node exporter flag that system-info serve does not implement/],
    [['--collector.cpu.info'], /--collector\.cpu\.info is a node exporter flag that system-info serve does not implement/],
    [['--runtime.gomaxprocs=2'], /--runtime\.gomaxprocs is a node exporter flag/],
    [['--collector.Cpu'], /--collector\.Cpu: 'Cpu' is not a collector/],
    [['--collector.cpu=maybe'], /takes no value but true or false/],
    [['--web.max-requests', 'many'], /--web\.max-requests takes a whole number/],
    [['--web.telemetry-path', 'metrics'], /--web\.telemetry-path takes a path starting with \//],
    [['--log.level', 'loud'], /--log\.level takes one of debug, info, warn, error/],
    [['--log.format', 'xml'], /--log\.format takes one of logfmt, json/],
    [['--web.listen-address', '9100'], /--web\.listen-address takes HOST:PORT/],
    [['--collector.netdev.device-exclude', '('], /--collector\.netdev\.device-exclude takes a regular expression/],
    [['--collector.netdev.device-include=a', '--collector.netdev.device-exclude=b'], /cannot both be given/],
  ]) {
    const r = spawnSync(process.execPath, [bin, 'serve', ...args], { encoding: 'utf8' });
    assert.equal(r.status, 2, args.join(' '));
    assert.equal(r.stderr.split('\n').length, 2, `one line for ${args.join(' ')}: ${r.stderr}`);
    assert.match(r.stderr, message);
  }
});

test('serve: several listen addresses, a telemetry path of its own, and the page beside it', { timeout: HANG }, async () => {
  const server = startServe(['--web.listen-address', '127.0.0.1:0', '--listen=127.0.0.1:0', '--web.telemetry-path=/node/metrics']);
  try {
    await server.listening;
    while (server.stdout().split('\n').length < 3) await new Promise((resolve) => setTimeout(resolve, 10));
    const ports = [...server.stdout().matchAll(/listening on http:\/\/127\.0\.0\.1:(\d+)\/node\/metrics\n/g)].map((m) => Number(m[1]));
    assert.equal(ports.length, 2, server.stdout());
    for (const port of ports) {
      const r = await request(port, { path: '/node/metrics' });
      assert.equal(r.status, 200);
      assert.match(r.body, /^node_load1 /m);
      assert.equal((await request(port)).status, 404, '/metrics is not the path now');
      const page = await request(port, { path: '/' });
      assert.equal(page.status, 200);
      assert.match(page.headers['content-type'], /^text\/html/);
      assert.match(page.body, /data-metrics="\/node\/metrics"/);
      assert.match(page.headers['content-security-policy'], /default-src 'none'.*connect-src 'self'/);
    }
  } finally {
    await stop(server);
  }
});

test('serve: :PORT listens on every address, with the exposure warning', {
  skip: !canUnshare && 'needs root and unshare', timeout: HANG,
}, async () => {
  const server = startServe(['--web.listen-address', ':0'], { wrap: ['unshare', '-n', 'sh', '-c', 'ip link set lo up && exec "$0" "$@"'] });
  try {
    await server.listening;
    assert.match(server.stdout(), /listening on http:\/\/\[::\]:\d+\/metrics/);
    while (!server.stderr().includes('\n')) await new Promise((resolve) => setTimeout(resolve, 10));
    assert.match(server.stderr(), /^system-info serve: warning: \[::\]:\d+ is open without authentication/);
  } finally {
    await stop(server);
  }
});

test('serve: --log.format and --log.level shape the log lines', async () => {
  for (const [args, check] of [
    [['--log.format=json'], (line) => {
      const entry = JSON.parse(line);
      assert.equal(entry.level, 'warn');
      assert.match(entry.msg, /^client error: malformed request/);
      assert.ok(!Number.isNaN(Date.parse(entry.time)));
    }],
    [['--log.format', 'logfmt'], (line) => assert.match(line, /^time=\S+ level=warn source="system-info serve" msg="client error: malformed request \(HPE_INVALID_METHOD\)"$/)],
    [[], (line) => assert.match(line, /^system-info serve: client error: malformed request/)],
    [['--log.level=error'], null],
  ]) {
    const server = startServe(['--listen', '127.0.0.1:0', ...args]);
    try {
      const port = await server.listening;
      await new Promise((resolve) => {
        const socket = net.connect(port, '127.0.0.1', () => socket.write('BREW /pot HTCPCP/1.0\r\n\r\n'));
        socket.on('data', () => {});
        socket.on('error', resolve);
        socket.on('close', resolve);
      });
      // A request after it: its answer comes after the line is written.
      assert.equal((await request(port)).status, 200);
      const lines = server.stderr().split('\n').filter(Boolean);
      if (check === null) assert.deepEqual(lines, []);
      else {
        assert.equal(lines.length, 1, server.stderr());
        check(lines[0]);
      }
    } finally {
      await stop(server);
    }
  }
});

// ---- TLS as the exporter toolkit has it -------------------------------------

function tlsServe(dir, extra = []) {
  fs.writeFileSync(path.join(dir, 'web.yml'), ['tls_server_config:', '  cert_file: server.crt', '  key_file: server.key',
    ...extra, 'basic_auth_users:', `  prom: ${bcrypt.hashSync('secret', 4)}`, ''].join('\n'));
  return startServe(['--listen', '127.0.0.1:0', '--web.config.file', path.join(dir, 'web.yml')]);
}

// The cipher suite a TLS 1.2 handshake offering only `cipher` settles on,
// or the error's code.
function handshake(port, ca, options) {
  return new Promise((resolve) => {
    const socket = tls.connect({ host: '127.0.0.1', port, ca, ...options }, () => {
      const { standardName } = socket.getCipher();
      socket.destroy();
      resolve(standardName);
    });
    socket.on('error', (error) => resolve(error.code ?? error.message));
  });
}

test('serve: TLS offers the exporters\' cipher suites, or those of cipher_suites, and no renegotiation', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'serve-ciphers-'));
  try {
    const { ca } = makeCertificates(dir);
    const tls12 = (cipher) => ({ maxVersion: 'TLSv1.2', ciphers: cipher });
    for (const [extra, accepted, refused] of [
      [[], ['ECDHE-ECDSA-AES128-GCM-SHA256', 'ECDHE-ECDSA-CHACHA20-POLY1305', 'ECDHE-ECDSA-AES256-SHA'],
        ['AES128-GCM-SHA256', 'AES256-SHA', 'ECDHE-ECDSA-ARIA128-GCM-SHA256', 'ECDHE-ECDSA-AES128-CCM',
          'ECDHE-ECDSA-AES128-SHA256', 'ECDHE-ECDSA-CAMELLIA128-SHA256']],
      [['  cipher_suites: [TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384, TLS_AES_128_GCM_SHA256]'],
        ['ECDHE-ECDSA-AES256-GCM-SHA384'], ['ECDHE-ECDSA-AES128-GCM-SHA256', 'ECDHE-ECDSA-CHACHA20-POLY1305']],
    ]) {
      const server = tlsServe(dir, extra);
      try {
        const port = await server.listening;
        for (const cipher of accepted) {
          const name = await handshake(port, ca, tls12(cipher));
          assert.match(name, /^TLS_ECDHE_ECDSA_/, `${extra} ${cipher} accepted: ${name}`);
        }
        for (const cipher of refused) {
          const name = await handshake(port, ca, tls12(cipher));
          assert.ok(!/^TLS_/.test(name), `${extra} ${cipher} refused, got ${name}`);
        }
        // TLS 1.3 keeps its own suites whatever the list.
        assert.match(await handshake(port, ca, { minVersion: 'TLSv1.3' }), /^TLS_(AES_128_GCM|AES_256_GCM|CHACHA20_POLY1305)_SHA/);
        // A client that asks to renegotiate is refused.
        const renegotiated = await new Promise((resolve) => {
          const socket = tls.connect({ host: '127.0.0.1', port, ca, maxVersion: 'TLSv1.2' }, () => {
            socket.renegotiate({ rejectUnauthorized: false }, (error) => {
              socket.destroy();
              resolve(error ? 'refused' : 'renegotiated');
            });
          });
          socket.on('error', () => resolve('refused'));
        });
        assert.equal(renegotiated, 'refused');
      } finally {
        await stop(server);
      }
    }
    // The key exchange groups of curve_preferences, with the key given inline.
    const key = JSON.stringify(fs.readFileSync(path.join(dir, 'server.key'), 'utf8'));
    fs.writeFileSync(path.join(dir, 'web.yml'), ['tls_server_config:', '  cert_file: server.crt', `  key: ${key}`,
      '  curve_preferences: [CurveP384]', ''].join('\n'));
    const server = startServe(['--listen', '127.0.0.1:0', '--web.config.file', path.join(dir, 'web.yml')]);
    try {
      const port = await server.listening;
      // The certificate's own P-256 is offered too: TLS 1.2 checks it against
      // the client's groups.
      for (const [version, curves, group] of [['TLSv1.2', 'X25519:P-256:P-384', 'secp384r1'], ['TLSv1.2', 'X25519:P-256', null],
        ['TLSv1.3', 'X25519:P-384', 'secp384r1'], ['TLSv1.3', 'X25519', null]]) {
        const chosen = await new Promise((resolve) => {
          const socket = tls.connect({ host: '127.0.0.1', port, ca, minVersion: version, maxVersion: version, ecdhCurve: curves }, () => {
            const { name } = socket.getEphemeralKeyInfo();
            socket.destroy();
            resolve(name);
          });
          socket.on('error', () => resolve(null));
        });
        assert.equal(chosen, group, `${version} offering ${curves}`);
      }
    } finally {
      await stop(server);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

function http2Get(port, ca, headers) {
  return new Promise((resolve, reject) => {
    const session = http2.connect(`https://127.0.0.1:${port}`, { ca });
    session.on('error', reject);
    const stream = session.request({ ':path': '/metrics', ...headers });
    const chunks = [];
    let status = 0;
    let encoding;
    stream.on('response', (h) => { status = h[':status']; encoding = h['content-encoding']; });
    stream.on('data', (d) => chunks.push(d));
    stream.on('end', () => {
      session.close();
      resolve({ status, encoding, body: Buffer.concat(chunks) });
    });
    stream.on('error', reject);
    stream.end();
  });
}

test('serve: HTTP/2 beside HTTP/1.1 over TLS unless http2 is false; plain HTTP on the TLS port gets 400', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'serve-http2-'));
  try {
    const { ca } = makeCertificates(dir);
    const auth = `Basic ${Buffer.from('prom:secret').toString('base64')}`;
    for (const extra of [[], ['http_server_config:', '  http2: true'], ['http_server_config:', '  http2: false']]) {
      const server = tlsServe(dir, extra);
      try {
        const port = await server.listening;
        const h2 = await http2Get(port, ca, { authorization: auth, 'accept-encoding': 'gzip' }).catch((e) => e);
        if (extra.includes('  http2: false')) {
          assert.ok(h2 instanceof Error, 'no HTTP/2 when turned off');
        } else {
          assert.equal(h2.status, 200, String(h2));
          assert.equal(h2.encoding, 'gzip');
          assert.match(zlib.gunzipSync(h2.body).toString('utf8'), /^node_load1 /m);
          assert.equal((await http2Get(port, ca, {})).status, 401);
        }
        assert.equal((await request(port, { ca, auth: 'prom:secret' })).status, 200, 'HTTP/1.1 either way');
        const plain = await request(port);
        assert.equal(plain.status, 400);
        assert.equal(plain.body, 'Client sent an HTTP request to an HTTPS server.\n');
      } finally {
        await stop(server);
      }
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// What prom-client's default metrics begin with: the same process_* families
// every Prometheus client reports of its own process.
const PROM_CLIENT_PAGE = `# HELP process_cpu_user_seconds_total Total user CPU time spent in seconds.
# TYPE process_cpu_user_seconds_total counter
process_cpu_user_seconds_total 0.05
# HELP process_cpu_seconds_total Total user and system CPU time spent in seconds.
# TYPE process_cpu_seconds_total counter
process_cpu_seconds_total 0.07
# HELP process_resident_memory_bytes Resident memory size in bytes.
# TYPE process_resident_memory_bytes gauge
process_resident_memory_bytes 52000000
# HELP nodejs_eventloop_lag_seconds Lag of event loop in seconds.
# TYPE nodejs_eventloop_lag_seconds gauge
nodejs_eventloop_lag_seconds 0.001
`;

test('prometheusAsync({ processFamilies: false }) joins another client\'s page as one Prometheus takes', async () => {
  const metrics = require('system_info_node/metrics');
  const promtool = (text) => spawnSync('promtool', ['check', 'metrics'], { input: text, encoding: 'utf8' });
  const joined = promtool(PROM_CLIENT_PAGE + await metrics.prometheusAsync());
  assert.match(joined.stdout + joined.stderr, /process_cpu_seconds_total/, 'the same family twice is refused');
  assert.notEqual(joined.status, 0);
  for (const text of [await metrics.prometheusAsync({ processFamilies: false }), metrics.prometheus({ processFamilies: false })]) {
    assert.doesNotMatch(text, /^(# (HELP|TYPE) )?process_/m);
    assert.match(text, /^node_load1 /m);
    const r = promtool(PROM_CLIENT_PAGE + text);
    // Exit 3 is promtool's advice on the node exporter's own names only.
    assert.ok(r.status === 0 || r.status === 3, r.stdout + r.stderr);
    assert.doesNotMatch(r.stdout + r.stderr, /second (HELP|TYPE)|error while linting|text format parsing error/i);
  }
  assert.ok(metrics.collect({ processFamilies: false }).every((f) => !f.name.startsWith('process_')));
  assert.ok(metrics.collect().some((f) => f.name === 'process_cpu_seconds_total'), 'kept by default');
  for (const bad of [{ processFamilies: 'no' }, 'x']) {
    assert.throws(() => metrics.prometheus(bad), TypeError);
    await assert.rejects(metrics.prometheusAsync(bad), TypeError);
  }
});
