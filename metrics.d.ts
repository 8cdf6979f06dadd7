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
  /** `counter` for cumulative totals since boot, `gauge` for figures read now. */
  type: 'counter' | 'gauge';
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

/**
 * Registers observable instruments following the OpenTelemetry system semantic conventions
 * (`system.cpu.time`, `system.cpu.utilization`, `system.memory.usage`, `system.filesystem.usage`,
 * `system.network.io`, `system.disk.io`, `system.cpu.load_average.1m`, ...) on `meter`.
 * One read of the machine serves every instrument of a collection; utilizations are taken
 * between successive collections and lie in 0..1.
 */
export function registerInstruments(meter: MeterLike): RegisteredInstruments;
