'use strict';
// A real Prometheus server scrapes `system-info serve`, and the Prometheus node
// exporter, serving on another port, is the reference for names, labels, help
// texts and types. Every server listens on 127.0.0.1 and is stopped by its id.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const http = require('http');
const { spawn } = require('child_process');
const { freePort } = require('../../bench/metrics');

const root = path.resolve(__dirname, '../..');

function get(port, p) {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port, path: p, agent: false }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve({ status: res.statusCode, body }));
    }).on('error', reject);
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Retries `probe` until it returns a value, for at most `ms`.
async function until(what, ms, probe) {
  const deadline = Date.now() + ms;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value !== undefined && value !== null && value !== false) return value;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`${what} within ${ms} ms${last ? `: ${last.message}` : ''}`);
    await sleep(100);
  }
}

// Starts a program that must be installed; a missing one fails the test.
function startProgram(command, args, log) {
  const child = spawn(command, args, { cwd: root, stdio: ['ignore', 'pipe', 'pipe'] });
  child.output = '';
  child.stdout.on('data', (d) => { child.output += d; });
  child.stderr.on('data', (d) => { child.output += d; });
  child.exited = new Promise((resolve) => child.once('exit', resolve));
  child.failed = new Promise((resolve) => child.once('error', resolve));
  log.push(child);
  return child;
}

async function stopAll(children) {
  for (const child of children) {
    if (child.exitCode === null && child.signalCode === null && child.pid !== undefined) process.kill(child.pid, 'SIGTERM');
  }
  await Promise.all(children.map((c) => (c.pid === undefined ? null : c.exited)));
}

function parseExposition(text) {
  const families = new Map();
  for (const line of text.split('\n')) {
    let m = /^# (HELP|TYPE) (\S+) ?(.*)$/.exec(line);
    if (m) {
      const f = families.get(m[2]) ?? { samples: [] };
      f[m[1].toLowerCase()] = m[3];
      families.set(m[2], f);
      continue;
    }
    m = /^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? (\S+)$/.exec(line);
    if (!m) continue;
    const labels = {};
    for (const l of (m[2] ?? '').matchAll(/([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"/g)) labels[l[1]] = l[2];
    // Summaries and histograms (the exporter's own go_* figures) add suffixed samples.
    if (!families.has(m[1])) families.set(m[1], { samples: [] });
    families.get(m[1]).samples.push({ key: JSON.stringify(Object.entries(labels).sort()), labels, value: Number(m[3]) });
  }
  return families;
}

test('Prometheus scrapes system-info serve; the node exporter agrees on names, labels and figures', { timeout: 60000 }, async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'system-info-prometheus-'));
  const children = [];
  try {
    const [exporterPort, prometheusPort] = [await freePort(), await freePort()];
    const exporter = startProgram('prometheus-node-exporter', [`--web.listen-address=127.0.0.1:${exporterPort}`], children);
    const serve = startProgram(process.execPath, [path.join(root, 'bin', 'system-info.js'), 'serve', '--listen', '127.0.0.1:0'], children);
    const servePort = await Promise.race([
      until('system-info serve listening', 10000, () => /listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(serve.output)?.[1]),
      serve.failed.then((e) => { throw e; }),
    ]).then(Number);

    fs.writeFileSync(path.join(dir, 'prometheus.yml'), [
      'global:', '  scrape_interval: 1s', '  evaluation_interval: 1s',
      'scrape_configs:',
      '  - job_name: system-info', '    static_configs:', `      - targets: ['127.0.0.1:${servePort}']`,
      '  - job_name: node', '    static_configs:', `      - targets: ['127.0.0.1:${exporterPort}']`, '',
    ].join('\n'));
    const prometheus = startProgram('prometheus', [`--config.file=${path.join(dir, 'prometheus.yml')}`,
      `--storage.tsdb.path=${path.join(dir, 'data')}`, `--web.listen-address=127.0.0.1:${prometheusPort}`], children);
    for (const [name, child] of [['prometheus-node-exporter', exporter], ['prometheus', prometheus]]) {
      child.failed.then((e) => { child.startError = e; });
      await sleep(0);
      assert.ok(!child.startError, `${name} is installed (Debian packages prometheus, prometheus-node-exporter)`);
    }

    const query = async (q) => {
      const r = await get(prometheusPort, `/api/v1/query?query=${encodeURIComponent(q)}`);
      const body = JSON.parse(r.body);
      assert.equal(body.status, 'success', r.body);
      return body.data.result;
    };
    await until('Prometheus ready', 20000, async () => (await get(prometheusPort, '/-/ready')).status === 200);
    await until('both targets up', 20000, async () => {
      const up = await query('up');
      return up.length === 2 && up.every((s) => s.value[1] === '1');
    });
    const memTotal = Number(/^MemTotal:\s+(\d+) kB$/m.exec(fs.readFileSync('/proc/meminfo', 'utf8'))[1]) * 1024;
    const [ours] = await until('a stored sample', 10000, async () => {
      const r = await query('node_memory_MemTotal_bytes{job="system-info"}');
      return r.length > 0 ? r : null;
    });
    assert.equal(Number(ours.value[1]), memTotal);
    assert.equal((await query('up{job="system-info"}'))[0].value[1], '1');

    // The two expositions, read as close together as can be.
    const [mine, theirs] = (await Promise.all([get(servePort, '/metrics'), get(exporterPort, '/metrics')]))
      .map((r) => parseExposition(r.body));
    // Every family the node exporter gives here, but its reports on itself.
    const OWN = /^(go_|promhttp_|node_scrape_|node_exporter_|node_textfile_)/;
    const missing = [...theirs.keys()].filter((name) => !OWN.test(name) && theirs.get(name).type && !mine.has(name));
    assert.deepEqual(missing, [], 'no node exporter family is missing');
    // node_scrape_collector_* lists each server's own collectors (the exporter
    // runs some that have nothing here).
    const shared = [...mine.keys()].filter((name) => theirs.has(name) && !/^node_scrape_/.test(name));
    assert.ok(shared.length >= 240, `${shared.length} families in common`);
    // Debian's node exporter leaves out /run, /mnt and /media by default,
    // which the upstream default (ours) lists, so the volumes are compared
    // where both list them.
    const mountpoints = (f) => new Set(f.samples.map((s) => s.labels.mountpoint));
    const bothMounts = [...mountpoints(mine.get('node_filesystem_size_bytes'))]
      .filter((m) => mountpoints(theirs.get('node_filesystem_size_bytes')).has(m));
    assert.ok(bothMounts.includes('/'), 'the root volume is in both');
    const comparable = (name, f) => (name.startsWith('node_filesystem_')
      ? f.samples.filter((s) => bothMounts.includes(s.labels.mountpoint)) : f.samples);

    // Gauges that do not move; the process_* families describe each server
    // itself, so only their names, types and help compare.
    const STATIC = ['node_memory_MemTotal_bytes', 'node_memory_SwapTotal_bytes', 'node_filesystem_size_bytes',
      'node_filesystem_files', 'node_boot_time_seconds', 'node_uname_info', 'node_os_info', 'node_os_version',
      'node_filesystem_readonly', 'node_filesystem_device_error', 'node_disk_info', 'node_network_info',
      'node_network_address_assign_type', 'node_network_carrier', 'node_network_device_id', 'node_network_dormant',
      'node_network_flags', 'node_network_iface_id', 'node_network_iface_link', 'node_network_iface_link_mode',
      'node_network_mtu_bytes', 'node_network_name_assign_type', 'node_network_net_dev_group',
      'node_network_protocol_type', 'node_network_speed_bytes', 'node_network_transmit_queue_length', 'node_network_up',
      'node_network_carrier_changes_total', 'node_network_carrier_up_changes_total',
      'node_network_carrier_down_changes_total', 'node_netstat_Ip_Forwarding', 'node_filefd_maximum',
      'node_entropy_pool_size_bits', 'node_nf_conntrack_entries_limit', 'node_selinux_enabled',
      'node_time_clocksource_available_info', 'node_time_clocksource_current_info', 'node_time_zone_offset_seconds',
      'node_timex_tick_seconds', 'node_timex_loop_time_constant', 'node_timex_sync_status', 'node_timex_status',
      'node_timex_tai_offset_seconds', 'node_timex_pps_frequency_hertz', 'node_timex_pps_shift_seconds'];
    const OWN_PROCESS = /^process_/;
    for (const name of shared) {
      const a = mine.get(name);
      const b = theirs.get(name);
      assert.equal(a.type, b.type, `${name} type`);
      assert.equal(a.help, b.help, `${name} help`);
      const ka = comparable(name, a).map((s) => s.key).sort();
      const kb = comparable(name, b).map((s) => s.key).sort();
      assert.deepEqual(ka, kb, `${name} label sets`);
      if (OWN_PROCESS.test(name)) continue;
      for (const s of comparable(name, a)) {
        const other = b.samples.find((x) => x.key === s.key).value;
        if (STATIC.includes(name)) {
          assert.equal(s.value, other, `${name} ${s.key}`);
        } else if (a.type === 'counter' || a.type === 'untyped') {
          // Read a few milliseconds apart on a busy machine: a few per cent, or a
          // few seconds of processor time.
          const slack = 0.05 * Math.max(Math.abs(s.value), Math.abs(other)) + (name.includes('seconds') ? 3 : 50);
          assert.ok(Math.abs(s.value - other) <= slack, `${name} ${s.key}: ${s.value} against ${other}`);
        }
      }
    }
  } finally {
    await stopAll(children);
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
