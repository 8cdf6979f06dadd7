// ES module form of the promises entry.
import { createRequire } from 'node:module';

const promises = createRequire(import.meta.url)('./promises.js');

export const {
  getCpuInfo,
  getGpuInfo,
  getDiskInfo,
  getHostInfo,
  getMemoryInfo,
  getNetworkInfo,
  getProcessInfo,
  getAllSystemInfo,
  getCurrentNetwork,
  getCurrentProcessInfo,
} = promises;
export default promises;
