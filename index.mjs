// ES module form of the add-on: the same ten functions as named exports.
import { createRequire } from 'node:module';

const native = createRequire(import.meta.url)('./index.js');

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
} = native;
export default native;
