// ES module form of the add-on: the same ten functions as named exports.
// A static import of the CommonJS entry (not createRequire), so that
// bundlers follow it to the binary.
import native from './index.js';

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
