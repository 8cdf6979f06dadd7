// Compiled by tsc under --strict in the test run: the declarations must
// describe what a caller writes against the module and its promises entry.
import * as info from 'system_info_node';
import { getCpuInfo, getProcessInfo, type ProcessInfo, type NetworkInfo } from 'system_info_node';
import * as promises from 'system_info_node/promises';

const cpu = getCpuInfo();
const model: string = cpu.modelName;
// What is always given is declared so; what may be absent is optional.
const load: number = cpu.usage;
const temperature: number = cpu.temperature ?? Number.NaN;
// @ts-expect-error the sensor may be missing.
const sensor: number = cpu.temperature;

const gpu = info.getGpuInfo();
const gpuModel: string | null = gpu === null ? null : gpu.model;

const host = info.getHostInfo();
const booted: Date = host.bootTime;
const year: number = booted.getUTCFullYear();

const memory = info.getMemoryInfo();
const swap: number = memory.swapTotal === undefined ? 0 : memory.swapTotal;
// @ts-expect-error a machine may have no swap.
const swapUsed: number = memory.swapUsed;

const disks: string[] = info.getDiskInfo().disks.map((d) => `${d.mount} ${d.usage}`);
const networks: NetworkInfo[] = info.getNetworkInfo();
const prefixes: number[] = networks.flatMap((n) => n.ipInfo.map((ip) => ip.netmask));

function count(p: ProcessInfo): number {
  return 1 + (p.subList ?? []).reduce((n, child) => n + count(child), 0);
}
const total: number = count(getProcessInfo(1)) + count(info.getCurrentProcessInfo());

const all = info.getAllSystemInfo();
const current: string = all.currentNetwork.name;
const maybeGpu: null | { model: string } = all.gpu;

async function later(): Promise<number> {
  const m = await promises.getMemoryInfo();
  const p = await promises.getProcessInfo(1);
  const g = await promises.getGpuInfo();
  return m.total + p.pid + (g?.memoryTotal ?? 0);
}

// @ts-expect-error getProcessInfo needs a process id.
getProcessInfo();
// @ts-expect-error the adapter may be missing.
info.getGpuInfo().model;

export const used = [model, load, temperature, sensor, swapUsed, gpuModel, year, swap, disks, prefixes, total, current, maybeGpu, later];
