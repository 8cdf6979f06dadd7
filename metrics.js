'use strict';
// Fleet metrics: counters and gauges in base units, read without waiting.
// The OpenTelemetry form needs @opentelemetry/api only in the caller's hands:
// nothing here requires it.
const { collect, prometheus, prometheusAsync, unsupportedPlatform } = require('./lib/metrics');
const otel = require('./lib/metrics_otel');

// Only the naming choice is offered; the rest of the options are the tests'.
function registerInstruments(meter, options = {}) {
  if (options === null || typeof options !== 'object') throw new TypeError('options must be an object');
  // At registration, not in the first collection's callback.
  const unsupported = unsupportedPlatform();
  if (unsupported) throw unsupported;
  return otel.registerInstruments(meter, { conventions: options.conventions });
}

module.exports = { collect, prometheus, prometheusAsync, registerInstruments };
