// Types of the system_info_node add-on. Every function is synchronous and samples the machine when called.

/** The processor. */
export interface CpuInfo {
  /** Brand text of the first processor, as the system gives it (Linux: "model name" of /proc/cpuinfo). */
  modelName: string;
  /** Physical cores (distinct package and core ids). */
  physicalCores: number;
  /** Configured logical processors. */
  logicalCores: number;
  /** Frequency of the first processor in GHz (single precision, not rounded); 0 when unknown. */
  frequency: number;
  /** Load over the 200 ms sampling window, in whole percent from 0 to 100; always there. */
  usage: number;
  /** Processor temperature in degrees Celsius, two decimals; absent when no sensor qualifies. */
  temperature?: number;
}

/** The first display adapter. */
export interface GpuInfo {
  /** Model name of the adapter. */
  model: string;
  /** Total video memory in MB, when the driver states a positive figure. */
  memoryTotal?: number;
  /** Not reported on any platform yet. */
  memoryUsed?: number;
  /** Not reported on any platform yet. */
  memoryFree?: number;
  /** Not reported on any platform yet. */
  usage?: number;
}

/**
 * One mounted volume: a local file system mounted on a directory, listed once at its first mount however many bind
 * mounts show it (system-internal mounts below /proc, /sys, /dev, /run and container stores are left out).
 */
export interface DiskDetail {
  /** The volume's name (Linux: the mount source, such as /dev/sda1). */
  name: string;
  /** Where it is mounted. */
  mount: string;
  /** Capacity in whole GiB. */
  totalSpace: number;
  /** `totalSpace - freeSpace`, in whole GiB: it includes the blocks reserved for root. */
  usedSpace: number;
  /** Space available to unprivileged users, in whole GiB. */
  freeSpace: number;
  /** `usedSpace / totalSpace` in percent, rounded to a whole number; 0 when `totalSpace` is 0. */
  usage: number;
}

/** Mounted volumes and the disk traffic of all processes. */
export interface DiskInfo {
  /** Sum of the volumes' `totalSpace`, GiB. */
  totalSpace: number;
  /** Sum of the volumes' `usedSpace`, GiB. */
  totalUsedSpace: number;
  /** Sum of the volumes' `freeSpace`, GiB. */
  totalFreeSpace: number;
  /** `totalUsedSpace / totalSpace` in percent, not rounded; 0 without volumes. */
  totalUsage: number;
  /** Whole KiB read by all processes between two back-to-back samples of the process table (an amount, not a rate). */
  readSpeed: number;
  /** Whole KiB written by all processes in the same window. */
  writeSpeed: number;
  /**
   * The volumes in mount-table order; an empty array when none qualifies. Volumes that do not answer within 1 s
   * (stuck FUSE daemons; one wait for all of them) are left out; when none answers at all, the call throws.
   */
  disks: DiskDetail[];
}

/** The host and its operating system. */
export interface HostInfo {
  /** Host name (`uname` nodename); bytes that are not UTF-8 become U+FFFD. */
  hostName: string;
  /** Kernel name, such as "Linux". */
  osName: string;
  /** Operating-system version (Linux: VERSION_ID of os-release, else the kernel release). */
  osVersion: string;
  /** Operating-system family: "linux" (or "macos"). */
  osType: string;
  /** Machine architecture, such as "x86_64". */
  arch: string;
  /** IANA name of the system's time zone, such as "Europe/Berlin", read afresh on every call. */
  timeZone: string;
  /** When the system booted (whole seconds). */
  bootTime: Date;
  /** Seconds since boot, modulo 2^32. */
  uptime: number;
}

/** Physical memory and swap. */
export interface MemoryInfo {
  /** Installed memory, MiB. */
  total: number;
  /** `used / total` in percent, single precision. */
  usage: number;
  /** Memory in use, MiB. */
  used: number;
  /** `total - used`, MiB. */
  free: number;
  /** Swap size, MiB; the four swap properties are all present or all absent (less than 1 MiB of swap). */
  swapTotal?: number;
  /** Swap in use, MiB. */
  swapUsed?: number;
  /** `swapTotal - swapUsed`, MiB. */
  swapFree?: number;
  /** `swapUsed / swapTotal` in percent, single precision. */
  swapUsage?: number;
}

/** One address of an interface. */
export interface IpInfo {
  /** Dotted IPv4 or canonical (RFC 5952) IPv6 text, without zone. */
  ipAddress: string;
  /** Prefix length in bits (24, 64, 128), 0 when the netmask is not contiguous. Not a dotted mask. */
  netmask: number;
}

/** One network interface. */
export interface NetworkInfo {
  /** Interface name, such as eth0; "Unknown" for the placeholder of getCurrentNetwork(). */
  name: string;
  /** Its IPv4 and IPv6 addresses; empty when it has none. */
  ipInfo: IpInfo[];
  /** Send rate over the 100 ms sampling window, KiB per second, two decimals. */
  upload: number;
  /** Receive rate over the 100 ms sampling window, KiB per second, two decimals. */
  download: number;
  /** Bytes sent since the counters started, MiB, two decimals. */
  totalUpload: number;
  /** Bytes received since the counters started, MiB, two decimals. */
  totalDownload: number;
  /** Link-level address as six lower-case hexadecimal pairs; 00:00:00:00:00:00 when there is none. */
  macAddr: string;
}

/** One process with its descendants. */
export interface ProcessInfo {
  /** Process id. */
  pid: number;
  /** Executable's file name; "Unknown" when no such process exists. */
  name: string;
  /** Start, in seconds since the Unix epoch; 0 when unknown. */
  startTime: number;
  /** Seconds since start. */
  runTime: number;
  /** Resident memory, MiB, not rounded. */
  usedMemory: number;
  /** Direct children, each with its own subList; absent when there is no child (never empty). */
  subList?: ProcessInfo[];
  /** Percent of one core; absent from every one-sample call, which is every call of this module. */
  cpuUsage?: number;
  /** Resident memory as percent of physical memory, two decimals; absent only where no such process exists. */
  memoryUsage?: number;
}

/** Everything at once. */
export interface AllSystemInfo {
  host: HostInfo;
  cpu: CpuInfo;
  memory: MemoryInfo;
  disk: DiskInfo;
  networks: NetworkInfo[];
  currentNetwork: NetworkInfo;
  currentProcess: ProcessInfo;
  /** Null when the machine has no display adapter. */
  gpu: GpuInfo | null;
}

/** The processor. Blocks for 200 ms to measure the load. */
export function getCpuInfo(): CpuInfo;
/** The first display adapter, or null. */
export function getGpuInfo(): GpuInfo | null;
/** Mounted volumes and disk traffic. */
export function getDiskInfo(): DiskInfo;
/** Host and operating system. Throws an Error (code "GenericFailure") when a vital figure cannot be read. */
export function getHostInfo(): HostInfo;
/** Memory and swap. */
export function getMemoryInfo(): MemoryInfo;
/** Every network interface. Blocks for 100 ms to measure the rates. */
export function getNetworkInfo(): NetworkInfo[];
/**
 * A process and its descendants. The id is read as an unsigned 32-bit integer (fraction dropped, modulo 2^32).
 * Throws an Error with code "NumberExpected" when `pid` is not a number.
 */
export function getProcessInfo(pid: number): ProcessInfo;
/** Everything at once. Blocks for about 400 ms. */
export function getAllSystemInfo(): AllSystemInfo;
/** The active network interface, or a placeholder named "Unknown". Blocks for 100 ms. */
export function getCurrentNetwork(): NetworkInfo;
/**
 * The calling process and its descendants, found through /proc/self: inside a PID namespace whose /proc is not its
 * own, `pid` is the id that /proc knows it by, not `process.pid`.
 */
export function getCurrentProcessInfo(): ProcessInfo;
