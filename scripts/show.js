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
function networkLines(n) {
  const addresses = n.ipInfo.length === 0 ? 'no address' : n.ipInfo.map((ip) => `${ip.ipAddress}/${ip.netmask}`).join(', ');
  return [
    `  ${n.name} (${n.macAddr}): ${addresses}`,
    `    up ${n.upload} KiB/s, down ${n.download} KiB/s; sent ${n.totalUpload} MiB, received ${n.totalDownload} MiB`,
  ];
}
if (info.getNetworkInfo) {
  sections.push(['Network interfaces', info.getNetworkInfo().flatMap(networkLines)]);
}
if (info.getCurrentNetwork) {
  const current = info.getCurrentNetwork();
  sections.push(['Current network', current.name === 'Unknown' && current.ipInfo.length === 0
    ? ['  none (no interface with an IPv4 address besides loopback)']
    : networkLines(current)]);
}
for (const [title, lines] of sections) {
  console.log(`${title}\n${lines.join('\n')}\n`);
}
