'use strict';
// Fleet metrics: counters and gauges in base units, read without waiting.
// The OpenTelemetry form needs @opentelemetry/api only in the caller's hands:
// nothing here requires it.
const { collect, prometheus, unsupportedPlatform } = require('./lib/metrics');
const otel = require('./lib/metrics_otel');

function registerInstruments(meter) {
  // At registration, not in the first collection's callback.
  const unsupported = unsupportedPlatform();
  if (unsupported) throw unsupported;
  return otel.registerInstruments(meter);
}

module.exports = { collect, prometheus, registerInstruments };
