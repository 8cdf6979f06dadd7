'use strict';
// selinux: whether SELinux is on.
const { single } = require('./common');

function families(outcome, s) {
  return [single('node_selinux_enabled', 'SELinux is enabled, 1 is true, 0 is false', 'gauge', '', s.selinuxEnabled ? 1 : 0)];
}

module.exports = { families };
