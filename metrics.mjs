import metrics from './metrics.js';

export const { collect, prometheus, prometheusAsync, registerInstruments } = metrics;
export default metrics;
