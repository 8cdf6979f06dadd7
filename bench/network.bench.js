'use strict';
// Time per call of the network functions (the floor is the 100 ms sampling
// interval) and resident-memory growth over repeated calls.
const info = require('..');

const calls = Number(process.argv[2] || 30);
for (const fn of [info.getNetworkInfo, info.getCurrentNetwork]) {
  fn();  // warm up
  const times = [];
  const rssBefore = process.memoryUsage().rss;
  for (let i = 0; i < calls; i++) {
    const start = process.hrtime.bigint();
    fn();
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  const rssGrowth = (process.memoryUsage().rss - rssBefore) / 1024;
  times.sort((a, b) => a - b);
  const mean = times.reduce((a, b) => a + b, 0) / times.length;
  console.log(`${fn.name}: ${calls} calls, mean ${mean.toFixed(2)} ms, min ${times[0].toFixed(2)} ms, ` +
    `max ${times[times.length - 1].toFixed(2)} ms (over the 100 ms wait: ${(mean - 100).toFixed(2)} ms); ` +
    `RSS growth ${rssGrowth.toFixed(0)} KiB`);
}
