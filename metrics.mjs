import metrics from './metrics.js';

export const { collect, prometheus, registerInstruments } = metrics;
export default metrics;
