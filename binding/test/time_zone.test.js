'use strict';
// The system time zone as containers set it up, on this machine's own /etc
// seen through a private mount namespace (nothing reaches the host's /etc).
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
// fragment working on $E), mounted over /etc.
function withEtc(setUp, script) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'system-info-zone-'));
  try {
    const r = spawnSync('unshare', ['-m', 'sh', '-c',
      `E="$1/etc" && cp -a /etc "$E" && rm -f "$E/localtime" "$E/timezone" && ${setUp} && ` +
      'mount --bind "$E" /etc && exec "$2" -e "$3"', 'sh', dir, process.execPath, script],
    { encoding: 'utf8', timeout: 300000, cwd: root });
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
