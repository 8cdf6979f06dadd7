'use strict';
// uname: the kernel's names.
const { family } = require('./common');

function families(outcome, s) {
  const u = s.uname;
  return [family('node_uname_info', 'Labeled system information as provided by the uname system call.', 'gauge', '',
    [{ labels: { domainname: u.domainname, machine: u.machine, nodename: u.nodename, release: u.release,
      sysname: u.sysname, version: u.version }, value: 1 }])];
}

module.exports = { families };
