'use strict';
// Prints this machine's figures for a person.
const info = require('..');

const sections = [];
if (info.getMemoryInfo) {
  const m = info.getMemoryInfo();
  const lines = [`  total ${m.total} MiB, used ${m.used} MiB, free ${m.free} MiB (${m.usage.toFixed(1)} % used)`];
  lines.push('swapTotal' in m
    ? `  swap ${m.swapTotal} MiB, used ${m.swapUsed} MiB, free ${m.swapFree} MiB (${m.swapUsage.toFixed(1)} % used)`
    : '  swap: none');
  sections.push(['Memory', lines]);
}
if (info.getDiskInfo) {
  const d = info.getDiskInfo();
  const lines = d.disks.map((x) => `  ${x.mount} (${x.name}): ${x.totalSpace} GiB, used ${x.usedSpace} GiB, ` +
    `free ${x.freeSpace} GiB (${x.usage} % used)`);
  if (lines.length === 0) lines.push('  no volumes');
  lines.push(`  all: ${d.totalSpace} GiB, used ${d.totalUsedSpace} GiB, free ${d.totalFreeSpace} GiB ` +
    `(${d.totalUsage.toFixed(1)} % used); read ${d.readSpeed} KiB, written ${d.writeSpeed} KiB while sampled`);
  sections.push(['Disks', lines]);
}
if (info.getCurrentProcessInfo) {
  const p = info.getCurrentProcessInfo();
  const describe = (r) => `${r.pid} ${r.name}: ${r.usedMemory.toFixed(1)} MiB` +
    ('memoryUsage' in r ? ` (${r.memoryUsage.toFixed(2)} % of memory)` : '') +
    `, started ${new Date(r.startTime * 1000).toISOString()}, running ${r.runTime} s`;
  const lines = [];
  const walk = (r, depth) => {
    lines.push(`${'  '.repeat(depth + 1)}${describe(r)}`);
    for (const child of r.subList ?? []) walk(child, depth + 1);
  };
  walk(p, 0);
  let count = 0;
  const countAll = (r) => { count++; (r.subList ?? []).forEach(countAll); };
  countAll(info.getProcessInfo(1));
  lines.push(`  (${count} processes descend from process 1, itself included)`);
  sections.push(['This process', lines]);
}
for (const [title, lines] of sections) {
  console.log(`${title}\n${lines.join('\n')}\n`);
}
