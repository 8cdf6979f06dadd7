// ES module form of the promises entry: a static import, so that bundlers
// follow it to the binary.
import promises from './promises.js';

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
