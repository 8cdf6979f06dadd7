'use strict';
// The same functions, returning promises. The work runs on one reusable
// worker thread, so the caller's event loop keeps turning during the 100 to
// 400 ms waits. Calls queue on that thread in the order they are made. The
// worker is unreferenced whenever nothing is waiting, so it never keeps the
// process alive by itself.
const path = require('path');
const { Worker } = require('worker_threads');
const names = require('./lib/names');
const native = require('.');

let worker = null;
let nextId = 1;
const waiting = new Map();

function rebuildError(plain) {
  const error = new Error(plain.message);
  if (plain.name && plain.name !== 'Error') error.name = plain.name;
  if (plain.code !== undefined) error.code = plain.code;
  if (plain.stack) error.stack = plain.stack;
  return error;
}

function failAll(error) {
  const pending = [...waiting.values()];
  waiting.clear();
  for (const { reject } of pending) reject(error);
}

function startWorker() {
  const w = new Worker(path.join(__dirname, 'lib', 'worker.js'));
  w.on('message', ({ id, ok, value, error }) => {
    const call = waiting.get(id);
    if (call === undefined) return;
    waiting.delete(id);
    if (waiting.size === 0) w.unref();
    if (ok) call.resolve(value);
    else call.reject(rebuildError(error));
  });
  w.on('error', (error) => {
    if (worker === w) worker = null;
    failAll(error);
  });
  w.on('exit', (code) => {
    if (worker === w) worker = null;
    failAll(new Error(`system_info_node worker stopped with exit code ${code}`));
  });
  w.unref();
  return w;
}

function call(name, args) {
  return new Promise((resolve, reject) => {
    if (worker === null) worker = startWorker();
    const id = nextId++;
    try {
      worker.postMessage({ id, name, args });
    } catch (error) {
      // An argument that cannot cross threads (a symbol, a function): the
      // synchronous function rejects it before sampling anything, with the
      // same error the caller would get from it.
      try {
        resolve(native[name](...args));
      } catch (nativeError) {
        reject(nativeError);
      }
      return;
    }
    waiting.set(id, { resolve, reject });
    worker.ref();
  });
}

for (const name of names) {
  // Only getProcessInfo reads an argument; the others ignore theirs.
  const fn = name === 'getProcessInfo'
    ? { [name]: (...args) => call(name, args.slice(0, 1)) }[name]
    : { [name]: () => call(name, []) }[name];
  module.exports[name] = fn;
}
