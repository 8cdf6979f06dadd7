'use strict';
// bcrypt checks off the event loop: a few worker threads, each running one
// check at a time, and a short queue. A check costs tens of milliseconds or
// more by design; on the event loop, every new (user, password) pair would
// hold every other request for that long, so a flood of wrong passwords
// would stall a scraper whose pair is long accepted.
const os = require('os');
const path = require('path');
const { Worker } = require('worker_threads');

const WORKER = path.join(__dirname, 'bcrypt_worker.js');

function defaultSize() {
  const cores = os.availableParallelism?.() ?? os.cpus().length;
  return Math.max(1, Math.min(4, Math.floor(cores / 2)));
}

class BcryptPool {
  // `size` threads run checks; `queue` more may wait for one. Past that a
  // check is refused at once.
  constructor({ size = defaultSize(), queue = size } = {}) {
    this.size = size;
    this.queueLimit = queue;
    this.idle = [];
    this.all = new Set();
    this.waiting = [];
    this.nextId = 0;
  }

  // Resolves true or false; null (at once) when every thread is busy and
  // the queue is full. Never rejects: a thread that fails answers false.
  check(password, hash) {
    if (this.idle.length === 0 && this.all.size >= this.size && this.waiting.length >= this.queueLimit) return null;
    return new Promise((resolve) => {
      this.waiting.push({ password, hash, resolve });
      this.pump();
    });
  }

  get running() {
    return this.all.size - this.idle.length;
  }

  pump() {
    while (this.waiting.length > 0) {
      let worker = this.idle.pop();
      if (worker === undefined) {
        if (this.all.size >= this.size) return;
        worker = this.spawn();
      }
      const job = this.waiting.shift();
      worker.job = job;
      worker.ref();
      worker.postMessage({ id: this.nextId++, password: job.password, hash: job.hash });
    }
  }

  spawn() {
    const worker = new Worker(WORKER);
    worker.job = null;
    this.all.add(worker);
    const finish = (ok) => {
      const { job } = worker;
      worker.job = null;
      if (job !== null) job.resolve(ok);
    };
    worker.on('message', ({ ok }) => {
      finish(ok === true);
      // An idle thread does not keep the process alive.
      worker.unref();
      this.idle.push(worker);
      this.pump();
    });
    const lost = () => {
      if (!this.all.delete(worker)) return;
      this.idle = this.idle.filter((w) => w !== worker);
      finish(false);
      this.pump();
    };
    worker.on('error', lost);
    worker.on('exit', lost);
    return worker;
  }

  async close() {
    const workers = [...this.all];
    this.all.clear();
    this.idle = [];
    for (const { resolve } of this.waiting.splice(0)) resolve(false);
    await Promise.all(workers.map((w) => w.terminate()));
  }
}

module.exports = { BcryptPool };
