'use strict';
// Prints this machine's figures for a person.
const info = require('..');

const sections = [];
if (info.getGpuInfo) {
  const g = info.getGpuInfo();
  const lines = g === null
    ? ['  no display adapter found']
    : [`  ${g.model}`, 'memoryTotal' in g ? `  video memory ${g.memoryTotal} MB` : '  video memory: not stated'];
  sections.push(['Graphics adapter', lines]);
}
if (info.getMemoryInfo) {
  const m = info.getMemoryInfo();
  const lines = [`  total ${m.total} MiB, used ${m.used} MiB, free ${m.free} MiB (${m.usage.toFixed(1)} % used)`];
  lines.push('swapTotal' in m
    ? `  swap ${m.swapTotal} MiB, used ${m.swapUsed} MiB, free ${m.swapFree} MiB (${m.swapUsage.toFixed(1)} % used)`
    : '  swap: none');
  sections.push(['Memory', lines]);
}
for (const [title, lines] of sections) {
  console.log(`${title}\n${lines.join('\n')}\n`);
}
