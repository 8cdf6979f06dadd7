// The promises entry: the same functions as native asynchronous calls.
import type {
  AllSystemInfo, CpuInfo, DiskInfo, GpuInfo, HostInfo, MemoryInfo, NetworkInfo, ProcessInfo,
} from './index';

export type {
  AllSystemInfo, CpuInfo, DiskDetail, DiskInfo, GpuInfo, HostInfo, IpInfo, MemoryInfo, NetworkInfo, ProcessInfo,
} from './index';

export function getCpuInfo(): Promise<CpuInfo>;
export function getGpuInfo(): Promise<GpuInfo | null>;
export function getDiskInfo(): Promise<DiskInfo>;
export function getHostInfo(): Promise<HostInfo>;
export function getMemoryInfo(): Promise<MemoryInfo>;
export function getNetworkInfo(): Promise<NetworkInfo[]>;
export function getProcessInfo(pid: number): Promise<ProcessInfo>;
export function getAllSystemInfo(): Promise<AllSystemInfo>;
export function getCurrentNetwork(): Promise<NetworkInfo>;
export function getCurrentProcessInfo(): Promise<ProcessInfo>;
