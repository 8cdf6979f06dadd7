'use strict';
// Cost of getHostInfo (no waiting) and of getCpuInfo beyond its 200 ms
// sampling window, and whether repeated calls hold on to memory.
// Run: node bench/cpu_host.js
const info = require('..');

function timeCalls(fn, calls) {
  const samples = [];
  for (let i = 0; i < calls; i += 1) {
    const start = process.hrtime.bigint();
    fn();
    samples.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  samples.sort((a, b) => a - b);
  return { median: samples[Math.floor(calls / 2)], max: samples[calls - 1] };
}

info.getHostInfo();
const host = timeCalls(() => info.getHostInfo(), 2000);
console.log(`getHostInfo: median ${(host.median * 1000).toFixed(1)} us, max ${(host.max * 1000).toFixed(1)} us (2000 calls)`);

const cpu = timeCalls(() => info.getCpuInfo(), 10);
console.log(`getCpuInfo: median ${cpu.median.toFixed(2)} ms (${(cpu.median - 200).toFixed(2)} ms beyond the 200 ms window), `
  + `max ${cpu.max.toFixed(2)} ms (10 calls)`);

if (global.gc) global.gc();
const rssBefore = process.memoryUsage().rss;
for (let i = 0; i < 200000; i += 1) info.getHostInfo();
if (global.gc) global.gc();
const grownMiB = (process.memoryUsage().rss - rssBefore) / 2 ** 20;
console.log(`rss change after 200,000 getHostInfo calls: ${grownMiB.toFixed(1)} MiB`);
