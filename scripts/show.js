'use strict';
// Prints this machine's figures for a person.
const info = require('..');

const sections = [];
if (info.getCpuInfo) {
  const c = info.getCpuInfo();
  sections.push(['Processor', [
    `  ${c.modelName || '(model not reported)'}`,
    `  ${c.physicalCores} physical cores, ${c.logicalCores} logical processors, ${c.frequency.toFixed(2)} GHz`,
    `  load ${c.usage} % over 200 ms`,
    'temperature' in c ? `  temperature ${c.temperature.toFixed(2)} °C` : '  temperature: no sensor',
  ]]);
}
if (info.getHostInfo) {
  const h = info.getHostInfo();
  const days = Math.floor(h.uptime / 86400);
  const clock = new Date((h.uptime % 86400) * 1000).toISOString().slice(11, 19);
  sections.push(['Host', [
    `  ${h.hostName}: ${h.osName} ${h.osVersion} (${h.osType}, ${h.arch})`,
    `  time zone ${h.timeZone}`,
    `  booted ${h.bootTime.toISOString()}, up ${days} d ${clock}`,
  ]]);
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
