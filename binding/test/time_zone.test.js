'use strict';
// The system time zone and the other files of /etc as containers set them up,
// on this machine's own /etc seen through a private mount namespace (nothing
// reaches the host's /etc).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

const root = path.resolve(__dirname, '../..');
const zoneinfo = '/usr/share/zoneinfo';
const canMount = process.getuid() === 0 && spawnSync('unshare', ['-m', 'true']).status === 0;
const haveZones = ['Europe/Berlin', 'Asia/Tokyo'].every((z) => fs.existsSync(path.join(zoneinfo, z)));

// Runs `script` in the child with a copy of /etc, changed by `setUp` (a shell
// fragment working on $E), mounted over /etc; `after` runs once it is there
// (a bind mount over one of its files).
function withEtc(setUp, script, after = 'true') {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'system-info-zone-'));
  try {
    const r = spawnSync('unshare', ['-m', 'sh', '-c',
      `E="$1/etc" && cp -a /etc "$E" && rm -f "$E/localtime" "$E/timezone" && ${setUp} && ` +
      `mount --bind "$E" /etc && ${after} && exec "$2" -e "$3"`, 'sh', dir, process.execPath, script],
    { encoding: 'utf8', timeout: 120000, cwd: root });
    assert.equal(r.signal, null, `killed (it blocked): ${r.stderr}`);
    assert.equal(r.status, 0, r.stderr);
    return JSON.parse(r.stdout);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

test('the zone of a copied, linked or missing /etc/localtime', { skip: (!canMount && 'needs root for a mount namespace') || (!haveZones && 'no tzdata') }, () => {
  const cases = [
    { setUp: `cp ${zoneinfo}/Europe/Berlin "$E/localtime"`, zone: 'Europe/Berlin', what: 'a copy, as Dockerfiles make it' },
    { setUp: `cp ${zoneinfo}/Asia/Tokyo "$E/localtime" && echo Europe/Berlin > "$E/timezone"`, zone: 'Asia/Tokyo', what: 'a copy beside a stale /etc/timezone' },
    { setUp: `ln -s zone "$E/localtime" && ln -s ${zoneinfo}/Asia/Tokyo "$E/zone"`, zone: 'Asia/Tokyo', what: 'a link to a link' },
    { setUp: `ln -s ${zoneinfo}/Mars/Olympus "$E/localtime"`, zone: 'UTC', what: 'a dangling link' },
    { setUp: 'true', zone: 'UTC', what: 'no /etc/localtime at all' },
  ];
  for (const { setUp, zone, what } of cases) {
    const shown = withEtc(setUp, "console.log(JSON.stringify(require('.').getHostInfo().timeZone))");
    assert.equal(shown, zone, what);
  }
  // The snapshot keeps its host.
  const all = withEtc(`cp ${zoneinfo}/Europe/Berlin "$E/localtime"`,
    "console.log(JSON.stringify(require('.').getAllSystemInfo().host.timeZone))");
  assert.equal(all, 'Europe/Berlin');
});

// The VERSION_ID that /usr/lib/os-release, the source after /etc/os-release,
// gives; a FIFO at /etc/os-release gives nothing, so seeing it shows the next
// source answered.
function usrLibVersion() {
  const text = fs.readFileSync('/usr/lib/os-release', 'utf8');
  const match = /^VERSION_ID=["']?([^"'\n]*)/m.exec(text);
  return match ? match[1] : os.release();
}

test('an /etc file that is no file is absent and blocks nothing; one too long is a fault',
  { skip: (!canMount && 'needs root for a mount namespace') || (!haveZones && 'no tzdata') ||
    (!fs.existsSync('/usr/lib/os-release') && 'no /usr/lib/os-release') }, () => {
    const version = usrLibVersion();
    const show = "const i = require('.'); const h = i.getHostInfo();" +
      "console.log(JSON.stringify({ version: h.osVersion, zone: h.timeZone, all: i.getAllSystemInfo().host.osVersion," +
      " osInfo: /^node_os_info\\{.*version_id=\"([^\"]*)\"/m.exec(require('./metrics').prometheus())?.[1] }))";
    const osRelease = (zone) => ({ version, zone, all: version, osInfo: version });
    const cases = [
      { setUp: 'rm -f "$E/os-release" && mkfifo "$E/os-release"', want: osRelease('UTC'), what: 'os-release a FIFO' },
      { setUp: 'rm -f "$E/os-release" && touch "$E/os-release"', after: 'mount --bind /dev/zero /etc/os-release',
        want: osRelease('UTC'), what: 'os-release /dev/zero' },
      { setUp: 'rm -f "$E/os-release" && mkdir "$E/os-release"', want: osRelease('UTC'),
        what: 'os-release a directory' },
      { setUp: `cp ${zoneinfo}/Europe/Berlin "$E/localtime" && mkfifo "$E/timezone"`,
        want: osRelease('Europe/Berlin'), what: 'timezone a FIFO beside a copied zone' },
      { setUp: 'mkfifo "$E/timezone"', want: osRelease('UTC'), what: 'timezone a FIFO, no localtime' },
      { setUp: 'mkdir "$E/timezone"', want: osRelease('UTC'), what: 'timezone a directory' },
      { setUp: 'touch "$E/timezone"', after: 'mount --bind /dev/zero /etc/timezone', want: osRelease('UTC'),
        what: 'timezone /dev/zero' },
      { setUp: 'touch "$E/localtime" && echo Asia/Tokyo > "$E/timezone"',
        after: 'mount --bind /dev/zero /etc/localtime', want: osRelease('Asia/Tokyo'), what: 'localtime /dev/zero' },
    ];
    for (const { setUp, after, want, what } of cases) {
      assert.deepEqual(withEtc(setUp, show, after), want, what);
    }
    const failed = withEtc(`rm -f "$E/os-release" && head -c 1048576 /dev/zero | tr '\\0' '#' > "$E/os-release"`,
      "try { require('.').getHostInfo(); console.log('null'); } catch (e) { console.log(JSON.stringify(e.message)); }");
    assert.equal(failed, 'Failed to read /etc/os-release: File too large');
  });

test('system-info shows the host, and serve answers and stops on SIGTERM, with a FIFO at /etc/os-release',
  { skip: (!canMount && 'needs root for a mount namespace') ||
    (!fs.existsSync('/usr/lib/os-release') && 'no /usr/lib/os-release') }, () => {
    // The distribution shown is that of /usr/lib/os-release.
    const pretty = /^PRETTY_NAME="?([^"\n]*)"?$/m.exec(fs.readFileSync('/usr/lib/os-release', 'utf8'));
    const script = `
      const http = require('http');
      const { spawn, spawnSync } = require('child_process');
      const host = spawnSync(process.execPath, ['bin/system-info.js', 'host'], { encoding: 'utf8', timeout: 20000 });
      const serve = spawn(process.execPath, ['bin/system-info.js', 'serve', '--listen', '127.0.0.1:0'],
        { stdio: ['ignore', 'pipe', 'inherit'] });
      const exited = new Promise((resolve) => serve.on('exit', (code, signal) => resolve({ code, signal })));
      let announced = '';
      serve.stdout.on('data', function listen(chunk) {
        announced += chunk;
        const url = /http:\\/\\/\\S+\\/metrics/.exec(announced);
        if (!url) return;
        serve.stdout.off('data', listen);
        http.get(url[0], (res) => {
          let body = '';
          res.on('data', (d) => { body += d; });
          res.on('end', async () => {
            serve.kill('SIGTERM');
            const end = await exited;
            console.log(JSON.stringify({ host: host.status === 0 && host.stdout.includes(${JSON.stringify(pretty ? pretty[1] : '')}),
              status: res.statusCode, osInfo: /^node_os_info\\{/m.test(body), ...end }));
          });
        });
      });`;
    const out = withEtc('rm -f "$E/os-release" && mkfifo "$E/os-release"', script);
    assert.deepEqual(out, { host: true, status: 200, osInfo: true, code: 0, signal: null });
  });
