'use strict';
// The thread behind the promises entry: runs the synchronous functions one at
// a time and posts each result or error back.
const { parentPort } = require('worker_threads');
const info = require('..');

parentPort.on('message', ({ id, name, args }) => {
  try {
    const fn = info[name];
    if (typeof fn !== 'function') throw new TypeError(`${name} is not offered by this build`);
    parentPort.postMessage({ id, ok: true, value: fn(...args) });
  } catch (error) {
    const plain = error instanceof Error
      ? { message: error.message, code: error.code, name: error.name, stack: error.stack }
      : { message: String(error) };
    parentPort.postMessage({ id, ok: false, error: plain });
  }
});
