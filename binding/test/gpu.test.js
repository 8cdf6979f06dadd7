'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const info = require('../..');

// Whether sysfs lists a PCI device of base class 0x03 (display controller).
function sysfsHasDisplayController() {
  const dir = '/sys/bus/pci/devices';
  let names = [];
  try { names = fs.readdirSync(dir); } catch { return false; }
  return names.some((name) => {
    try {
      return ((parseInt(fs.readFileSync(path.join(dir, name, 'class'), 'utf8'), 16) >> 16) & 0xff) === 0x03;
    } catch { return false; }
  });
}

test('getGpuInfo is null exactly when sysfs has no display controller', () => {
  const gpu = info.getGpuInfo();
  if (!sysfsHasDisplayController()) {
    assert.equal(gpu, null);
    return;
  }
  assert.equal(typeof gpu, 'object');
  assert.ok(gpu !== null);
  assert.equal(typeof gpu.model, 'string');
  assert.ok(gpu.model.length > 0);
  // As collected: the model, and a positive video memory only when stated.
  const keys = Object.keys(gpu);
  assert.deepEqual(keys, 'memoryTotal' in gpu ? ['model', 'memoryTotal'] : ['model']);
  if ('memoryTotal' in gpu) {
    assert.ok(gpu.memoryTotal > 0);
    assert.equal(gpu.memoryTotal, Math.fround(gpu.memoryTotal));
  }
});

test('getGpuInfo ignores arguments and keeps its name', () => {
  assert.equal(info.getGpuInfo.name, 'getGpuInfo');
  assert.deepEqual(info.getGpuInfo(1, 'x', {}), info.getGpuInfo());
});

// A display controller of our own (a tmpfs over the PCI device list, in a
// private mount namespace) read beside a names database, or a sysfs file,
// that is no file: a FIFO (whose open would wait for a writer for good) or
// /dev/zero (whose read never ends) counts as absent, and nothing blocks.
const canMount = process.getuid?.() === 0 &&
  require('child_process').spawnSync('unshare', ['-m', 'true']).status === 0;
test('a names database or sysfs file that is no file is absent, and nothing blocks',
  { skip: !canMount && 'needs root for a mount namespace' }, () => {
    const { spawnSync } = require('child_process');
    const device = 'D=/sys/bus/pci/devices/0000:00:02.0 && mount -t tmpfs none /sys/bus/pci/devices && ' +
      'mkdir "$D" && echo 0x030000 > "$D/class" && echo 0x1002 > "$D/vendor" && echo 0x73bf > "$D/device"';
    const database = ['/usr/share/misc/pci.ids', '/usr/share/hwdata/pci.ids'].find((f) => fs.existsSync(f));
    const names = database ? `mount --bind /dev/zero ${database}` : 'true';
    const cases = [
      { what: 'pci.ids is /dev/zero', setUp: names, gpu: { model: 'Device 1002:73bf' } },
      // A device whose id cannot be had is no adapter to report.
      { what: 'the device id is a FIFO', setUp: 'rm "$D/device" && mkfifo "$D/device"', gpu: null },
      { what: 'the VRAM size is a FIFO', setUp: `${names} && mkfifo "$D/mem_info_vram_total"`,
        gpu: { model: 'Device 1002:73bf' } },
    ];
    for (const { what, setUp, gpu } of cases) {
      const script = `console.log(JSON.stringify(require(${JSON.stringify(path.resolve(__dirname, '../..'))})` +
        '.getGpuInfo()))';
      const r = spawnSync('unshare', ['-m', 'sh', '-c', `${device} && ${setUp} && exec "$0" -e "$1"`,
        process.execPath, script], { encoding: 'utf8', timeout: 30000, killSignal: 'SIGKILL' });
      assert.equal(r.signal, null, `${what}: killed (it blocked)`);
      assert.equal(r.status, 0, `${what}: ${r.stderr}`);
      assert.deepEqual(JSON.parse(r.stdout), gpu, what);
    }
  });
