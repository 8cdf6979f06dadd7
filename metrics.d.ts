/** One sample of a metric family: its labels and its value in the family's unit. */
export interface MetricSample {
  labels: Record<string, string>;
  value: number;
}

/** A metric family, named, labelled and typed as the Prometheus node exporter does for the same figure. */
export interface MetricFamily {
  /** Prometheus name, e.g. `node_memory_MemTotal_bytes`. */
  name: string;
  help: string;
  /**
   * `counter` for cumulative totals since boot, `gauge` for figures read now, `untyped` where the node exporter
   * leaves the kernel's field untyped (`node_netstat_*`, `node_vmstat_*`).
   */
  type: 'counter' | 'gauge' | 'untyped';
  /** Base unit of the values: `seconds`, `bytes`, `celsius`, or `''` for a count or ratio. */
  unit: 'seconds' | 'bytes' | 'celsius' | '';
  samples: MetricSample[];
}

/**
 * Where a read looks and what it reads, as the node exporter takes it on its command line. Regular expressions are
 * source strings in the exporter's syntax (`'^(lo|docker.*)$'`).
 */
export interface MetricsOptions {
  /** `--path.procfs` (default `/proc`). With another root, network counters come from `<procfs>/net/dev`. */
  procfs?: string;
  /** `--path.sysfs` (default `/sys`). With another root, interfaces come from `<sysfs>/class/net`. */
  sysfs?: string;
  /** `--path.rootfs` (default `/`): a container watching its host mounts the host's `/` at `/host`. */
  rootfs?: string;
  /** `--path.udev.data` (default `/run/udev/data`). */
  udevData?: string;
  /**
   * `--collector.<name>`, `--no-collector.<name>`, `--collector.disable-defaults`. An unknown name throws a
   * TypeError with code `ERR_SYSTEM_INFO_UNKNOWN_COLLECTOR`.
   */
  collectors?: { enable?: string[]; disable?: string[]; disableDefaults?: boolean };
  /** Only these collectors, of those chosen above (the `collect[]` query filter). */
  include?: string[];
  filesystem?: { mountPointsExclude?: string; fsTypesExclude?: string };
  /** `--collector.netdev.device-include` / `-exclude` (default exclude `^lo$`); not both. */
  netdev?: { deviceInclude?: string; deviceExclude?: string };
  /** `--collector.diskstats.device-exclude` (default: partitions, loop, RAM and floppy devices). */
  diskstats?: { deviceExclude?: string };
  /** `--collector.cpu.info`: `node_cpu_info` for each processor of `<procfs>/cpuinfo` (off by default). */
  cpu?: { info?: boolean };
  /** `--collector.textfile.directory`: its `*.prom` files are merged in. */
  textfile?: { directory?: string };
  /** `false` leaves out the `process_*` families of the calling process. */
  processFamilies?: boolean;
  /**
   * Told of each collector that failed in this read (its families are left out and its
   * `node_scrape_collector_success` is 0), with the reason, e.g. `('meminfo', 'Failed to read /proc/meminfo:
   * Is a directory')`; `'process'` when the calling process could not be read.
   */
  onCollectorError?: (collector: string, message: string) => void;
}

/**
 * The machine's metric families, read now without waiting, sorted by name. A collector whose source fails leaves
 * out its own families only (see `onCollectorError`); bad options throw a TypeError.
 */
export function collect(options?: MetricsOptions): MetricFamily[];

/** The same families in the Prometheus text exposition format 0.0.4. */
export function prometheus(options?: MetricsOptions): string;

/**
 * The same text, read on the module's reader threads so that a volume that does not answer holds up neither the
 * event loop nor other work; what `system-info serve` answers with.
 */
export function prometheusAsync(options?: MetricsOptions): Promise<string>;

/** The smallest part of an `@opentelemetry/api` Meter that registration uses. */
export interface MeterLike {
  createObservableCounter(name: string, options?: { unit?: string; description?: string }): unknown;
  createObservableUpDownCounter(name: string, options?: { unit?: string; description?: string }): unknown;
  createObservableGauge(name: string, options?: { unit?: string; description?: string }): unknown;
  addBatchObservableCallback(callback: (result: any) => void, observables: unknown[]): void;
  removeBatchObservableCallback(callback: (result: any) => void, observables: unknown[]): void;
}

export interface RegisteredInstruments {
  /** The observable instruments, by short name (`cpuTime`, `memoryUsage`, ...). */
  instruments: Record<string, unknown>;
  /** Detaches the collection callback. */
  unregister(): void;
}

export interface InstrumentOptions {
  /**
   * `'current'` (the default): the current system and process semantic conventions, with nothing
   * `@opentelemetry/semantic-conventions` marks deprecated (`cpu.mode`, `cpu.logical_number`,
   * `network.interface.name`, `system.device.name`, `system.network.packet.count`,
   * `process.unix.file_descriptor.count`, `system.memory.state` used and available, ...). `'legacy'`: the
   * older names the host-metrics package uses (`system.cpu.state`, `system.cpu.logical_number`,
   * `system.device`, `system.network.packets`, `system.network.dropped`, `process.cpu.state`,
   * `process.open_file_descriptor.count`, memory states used, free, buffers and cached).
   */
  conventions?: 'current' | 'legacy';
}

/**
 * Registers observable instruments following the OpenTelemetry system semantic conventions
 * (`system.cpu.*`, `system.memory.*`, `system.paging.*`, `system.filesystem.*`, `system.disk.*`,
 * `system.network.*`, `system.process.*`, `system.uptime`) and the calling process's (`process.cpu.*`,
 * `process.memory.*`, `process.thread.count`, `process.unix.file_descriptor.count`, `process.uptime`,
 * `process.context_switches`, `process.paging.faults`, `process.disk.io`) on `meter`. One read of the
 * machine serves every instrument of a collection; utilizations are taken between successive
 * collections and lie in 0..1.
 */
export function registerInstruments(meter: MeterLike, options?: InstrumentOptions): RegisteredInstruments;
