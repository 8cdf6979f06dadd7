'use strict';
// Files named by the user read as the add-on reads its own: opened without
// blocking (a FIFO there would hold the open for good), read only when it is
// a regular file, and only up to a bound (not /dev/zero to the end).
const fs = require('fs');

class FileRefused extends Error {}

// The file's bytes; throws FileRefused for a file that is not regular or is
// larger than `max` bytes, and the system's error (ENOENT, EACCES, ...)
// where it cannot be opened or read.
function readBoundedFile(file, max) {
  const fd = fs.openSync(file, fs.constants.O_RDONLY | fs.constants.O_NONBLOCK | fs.constants.O_NOCTTY);
  try {
    if (!fs.fstatSync(fd).isFile()) throw new FileRefused('is not a regular file');
    const buffer = Buffer.alloc(max + 1);
    let used = 0;
    for (let n = 1; n > 0 && used < buffer.length; used += n) {
      n = fs.readSync(fd, buffer, used, buffer.length - used, null);
    }
    if (used > max) throw new FileRefused(`is larger than ${max >= 1 << 20 ? `${max / (1 << 20)} MiB` : `${max >> 10} KiB`}`);
    return buffer.subarray(0, used);
  } finally {
    fs.closeSync(fd);
  }
}

// The same as text, or null for a file refused or not there.
function readConfigFile(file, max = 64 << 10) {
  try {
    return readBoundedFile(file, max).toString('utf8');
  } catch (error) {
    if (error instanceof FileRefused) return null;
    throw error;
  }
}

module.exports = { readBoundedFile, readConfigFile, FileRefused };
