import { collect, prometheus, prometheusAsync, registerInstruments, type MetricFamily, type MetricsOptions } from 'system_info_node/metrics';
import metrics from 'system_info_node/metrics';
import { metrics as api } from '@opentelemetry/api';

const families: MetricFamily[] = collect();
const total: number = families.find((f) => f.name === 'node_memory_MemTotal_bytes')?.samples[0]?.value ?? 0;
const kinds: Array<'counter' | 'gauge' | 'untyped'> = families.map((f) => f.type);
const text: string = prometheus() + metrics.prometheus();
const alone: MetricsOptions = { processFamilies: false };
const later: Promise<string> = prometheusAsync(alone);
const families2: MetricFamily[] = collect({ processFamilies: true });
const registered = registerInstruments(api.getMeter('usage'));
registered.unregister();
registerInstruments(api.getMeter('legacy'), { conventions: 'legacy' }).unregister();
const failed: string[] = [];
const host: string = prometheus({
  procfs: '/host/proc', sysfs: '/host/sys', rootfs: '/host', udevData: '/host/run/udev/data',
  collectors: { disableDefaults: true, enable: ['cpu', 'netdev', 'diskstats'], disable: ['textfile'] }, include: ['cpu'],
  netdev: { deviceExclude: '^(lo|veth.*)$' }, diskstats: { deviceExclude: '^loop\\d+$' }, textfile: { directory: '/tmp' },
  processFamilies: false, onCollectorError: (name, message) => { failed.push(`${name}: ${message}`); },
});
void host;
void total;
void kinds;
void text;
void later;
void families2;
