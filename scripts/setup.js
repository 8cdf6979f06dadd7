'use strict';
// What `npm test` needs from the system, as Debian and Ubuntu name the
// packages: the one list, checked before the tests run. Where some are
// missing, Debian or Ubuntu as root installs them; anywhere else the run stops
// at once with the one command to run. SYSTEM_INFO_SKIP_SETUP=1 skips the check
// (another system with the same tools installed its own way).
const { spawnSync } = require('child_process');
const fs = require('fs');

const PACKAGES = [
  // The build and the C++ tests.
  'cmake', 'make', 'g++', 'libgtest-dev', 'libgmock-dev',
  // valgrind memcheck, the sanitizers and the fuzzers, and strace for the
  // system-call counts.
  'valgrind', 'clang', 'libclang-rt-14-dev', 'strace',
  // The prebuilt binaries: the arm64 cross compiler, and qemu to run them.
  'g++-aarch64-linux-gnu', 'binutils', 'qemu-user-static',
  // The Windows x64 build and its tests: mingw-w64, and Wine to run them; the
  // Windows-to-IANA zone table is generated from CLDR's windowsZones.xml.
  'g++-mingw-w64-x86-64', 'wine', 'wine64', 'unicode-cldr-core',
  // The metrics tests: a real Prometheus and the node exporter beside ours,
  // and a btrfs file system made for both to read.
  'prometheus', 'prometheus-node-exporter', 'btrfs-progs',
  // ip (network namespaces, veth pairs), and a terminal of a fixed size for
  // the watch screen.
  'iproute2', 'tmux',
  // serve over TLS: certificates made by openssl, asked for by curl.
  'openssl', 'curl',
  // The page of serve, drawn in a real headless browser.
  'chromium',
];

function installed(name) {
  const r = spawnSync('dpkg-query', ['-W', '-f=${Status}', name], { encoding: 'utf8' });
  return r.status === 0 && /install ok installed/.test(r.stdout);
}

function debianLike() {
  try {
    const text = fs.readFileSync('/etc/os-release', 'utf8');
    return /^(ID|ID_LIKE)=.*\b(debian|ubuntu)\b/m.test(text);
  } catch {
    return false;
  }
}

// Returns normally once everything is there; otherwise installs or exits.
function ensure(packages = PACKAGES) {
  if (process.env.SYSTEM_INFO_SKIP_SETUP) return;
  const hasDpkg = spawnSync('dpkg-query', ['--version'], { stdio: 'ignore' }).status === 0;
  const missing = hasDpkg ? packages.filter((p) => !installed(p)) : packages;
  if (missing.length === 0) return;
  const command = `apt-get install -y ${missing.join(' ')}`;
  const root = typeof process.getuid === 'function' && process.getuid() === 0;
  if (!hasDpkg || !debianLike()) {
    process.stderr.write(`npm test needs these packages (Debian names): ${missing.join(' ')}. Install them ` +
      'with your system\'s package manager, then run npm test again (SYSTEM_INFO_SKIP_SETUP=1 skips this check).\n');
    process.exit(1);
  }
  if (!root) {
    process.stderr.write(`npm test needs packages this machine lacks; run: sudo ${command}\n`);
    process.exit(1);
  }
  process.stderr.write(`npm test: installing ${missing.join(' ')}\n`);
  const env = { ...process.env, DEBIAN_FRONTEND: 'noninteractive' };
  for (const args of [['update'], ['install', '-y', ...missing]]) {
    const r = spawnSync('apt-get', args, { stdio: 'inherit', env });
    if (r.status !== 0) {
      process.stderr.write(`npm test: apt-get ${args[0]} failed; run ${command} by hand\n`);
      process.exit(1);
    }
  }
}

if (require.main === module) ensure();

module.exports = { PACKAGES, ensure };
