'use strict';
// One thread of the bcrypt pool: checks a password against a hash and says
// only yes or no; a hash that bcryptjs refuses is a no.
const { parentPort } = require('worker_threads');
const bcrypt = require('bcryptjs');

parentPort.on('message', ({ id, password, hash }) => {
  let ok = false;
  try {
    ok = bcrypt.compareSync(password, hash) === true;
  } catch {
    ok = false;
  }
  parentPort.postMessage({ id, ok });
});
