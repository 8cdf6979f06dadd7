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

/** The machine's metric families, read now without waiting. Throws an Error with code "GenericFailure" when a source cannot be read. */
export function collect(): MetricFamily[];

/** The same families in the Prometheus text exposition format 0.0.4. */
export function prometheus(): string;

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
