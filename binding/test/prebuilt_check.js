'use strict';
// Run by package.test.js with the node under test (the host's, or an arm64
// node under qemu): loads the installed package from the folder given, calls
// every function with the shape checks, then the failure path of the
// statically linked runtime (a C++ exception caught and turned into an Error)
// by calling with every descriptor in use.
// Usage: node prebuilt_check.js <project folder>
const fs = require('fs');
const path = require('path');
const { createRequire } = require('module');
const { byFunction } = require('./shapes');
const names = require('../../lib/names');

const info = createRequire(path.join(process.argv[2], 'package.json'))('system_info_node');
console.log(`node ${process.version} ${process.arch}, exports: ${Object.keys(info).join(', ')}`);
if (Object.keys(info).join() !== names.join()) throw new Error('the exports differ from the ten functions');
for (const name of names) {
  const value = name === 'getProcessInfo' ? info.getProcessInfo(process.pid) : info[name]();
  byFunction[name](value);
  const shown = name === 'getCpuInfo' ? `: ${value.modelName}, ${value.logicalCores} logical`
    : name === 'getHostInfo' ? `: ${value.osName} ${value.osVersion} ${value.arch}` : '';
  console.log(`${name}: shape ok${shown}`);
}

// The other entries load their own binaries through the same loader.
const packageRequire = createRequire(path.join(process.argv[2], 'package.json'));
const text = packageRequire('system_info_node/metrics').prometheus();
if (!/^node_memory_MemTotal_bytes \d/m.test(text)) throw new Error('the metrics entry gave no memory total');
console.log(`metrics: ${text.split('\n').filter((l) => l && !l.startsWith('#')).length} series`);

// The descriptor check waits for the promises call: its reader thread would
// otherwise free a descriptor in the middle of it.
const promises = packageRequire('system_info_node/promises');
promises.getMemoryInfo().then((memory) => {
  byFunction.getMemoryInfo(memory);
  console.log('promises: getMemoryInfo shape ok');
  everyDescriptorInUse();
});

function everyDescriptorInUse() {
  const fds = [];
  let failure = null;
  try {
    for (;;) fds.push(fs.openSync('/dev/null', 'r'));
  } catch {
    try {
      info.getNetworkInfo();
    } catch (error) {
      failure = error;
    }
  } finally {
    for (const fd of fds) fs.closeSync(fd);
  }
  if (!failure || failure.code !== 'GenericFailure' || !/Too many open files/.test(failure.message)) {
    throw new Error(`no clean failure with every descriptor in use: ${failure && failure.message}`);
  }
  console.log(`with every descriptor in use: ${failure.code}: ${failure.message}`);
}
