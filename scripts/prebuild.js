'use strict';
// Builds the prebuilt binaries that the package carries: every .node module
// of the CMake project, for linux-x64 and linux-arm64 (glibc) and win32-x64,
// with libstdc++ and libgcc linked in statically and the Node-API headers of
// the node-api-headers package, into prebuilds/<target>/. The other Linux
// architecture is cross-built with Debian's g++-<arch>-linux-gnu through the
// toolchain file cmake/cross-linux-gnu.cmake, Windows with mingw-w64 through
// cmake/mingw-w64-x86_64.cmake. Each Linux binary is checked to need no glibc
// symbol version above 2.28 and no libstdc++ version, each Windows one to
// import nothing but system DLLs and node.exe (delay-loaded), before it is
// kept. Runs before `npm pack` and `npm publish` (prepack). Options:
// --target=linux-x64-glibc (repeatable) to build only some.
const fs = require('fs');
const path = require('path');
const { root, cmakeBuild, nodeApiInclude, BuildFailure, WINDOWS_TOOLCHAIN, WINDOWS_PREFIX } = require('./build');
const { glibcFloor, GLIBC_FLOOR } = require('./glibc-floor');
const { peImports } = require('./pe-imports');

const TARGETS = {
  'linux-x64-glibc': { arch: 'x64', gnu: 'x86_64-linux-gnu' },
  'linux-arm64-glibc': { arch: 'arm64', gnu: 'aarch64-linux-gnu' },
  'win32-x64': { arch: 'x64', mingw: true },
};

// DLLs every Windows x64 has; anything else (a mingw runtime DLL) would keep
// the binary from loading beside node.exe.
const WINDOWS_SYSTEM_DLLS = /^(kernel32|advapi32|ntdll|iphlpapi|ws2_32|dxgi|ole32|oleaut32|powrprof|user32|shell32|bcrypt|api-ms-win-[a-z0-9-]+|msvcrt|ucrtbase)\.dll$/i;

function checkWindowsBinary(name, file, built) {
  const { imports, delayed } = peImports(built);
  const foreign = imports.filter((dll) => !WINDOWS_SYSTEM_DLLS.test(dll));
  if (foreign.length > 0) {
    throw new BuildFailure(`${name}/${file} imports DLLs that Windows does not carry: ${foreign.join(', ')}`);
  }
  if (!delayed.some((dll) => dll.toLowerCase() === 'node.exe')) {
    throw new BuildFailure(`${name}/${file} does not delay-load node.exe, so it would not bind to its host`);
  }
  return `imports ${imports.length} system DLLs, delay-loads ${delayed.join(', ')}`;
}

function buildTarget(name) {
  const { arch, gnu, mingw } = TARGETS[name];
  const native = process.arch === arch && !mingw;
  const buildDir = path.join(root, 'build-prebuild', name);
  const defines = {
    CMAKE_BUILD_TYPE: 'Release',
    SYSTEM_INFO_TESTS: 'OFF',
    SYSTEM_INFO_PORTABLE: 'ON',
    // The headers of the package, not of whichever node runs this: the
    // binary must not depend on what the builder's node declares.
    NODE_API_INCLUDE_DIR: nodeApiInclude({ preferPackage: true }),
  };
  if (mingw) {
    defines.CMAKE_TOOLCHAIN_FILE = WINDOWS_TOOLCHAIN;
  } else if (!native) {
    defines.CMAKE_TOOLCHAIN_FILE = path.join(root, 'cmake', 'cross-linux-gnu.cmake');
    defines.SYSTEM_INFO_CROSS = gnu;
  }
  cmakeBuild({ buildDir, defines, crossPrefix: mingw ? WINDOWS_PREFIX : native ? undefined : `${gnu}-` });

  const modules = fs.readdirSync(buildDir).filter((f) => f.endsWith('.node'));
  if (!modules.includes('system_info_node.node')) throw new BuildFailure(`${buildDir} holds no system_info_node.node`);
  const outDir = path.join(root, 'prebuilds', name);
  fs.rmSync(outDir, { recursive: true, force: true });
  fs.mkdirSync(outDir, { recursive: true });
  for (const file of modules) {
    const built = path.join(buildDir, file);
    if (mingw) {
      const summary = checkWindowsBinary(name, file, built);
      fs.copyFileSync(built, path.join(outDir, file));
      console.error(`prebuilds/${name}/${file}: ${(fs.statSync(built).size / 1024).toFixed(0)} KiB, ${summary}`);
      continue;
    }
    const { glibc, problems } = glibcFloor(built);
    if (problems.length > 0) {
      throw new BuildFailure(`${name}/${file} needs symbols newer than glibc ${GLIBC_FLOOR} or a shared ` +
        `libstdc++: ${problems.join(', ')}`);
    }
    fs.copyFileSync(built, path.join(outDir, file));
    const size = fs.statSync(built).size;
    console.error(`prebuilds/${name}/${file}: ${(size / 1024).toFixed(0)} KiB, needs glibc ${glibc}`);
  }
}

function main() {
  const chosen = process.argv.slice(2).filter((a) => a.startsWith('--target=')).map((a) => a.slice(9));
  const names = chosen.length > 0 ? chosen : Object.keys(TARGETS);
  try {
    for (const name of names) {
      if (!TARGETS[name]) throw new BuildFailure(`unknown target ${name} (known: ${Object.keys(TARGETS).join(', ')})`);
      buildTarget(name);
    }
  } catch (error) {
    if (!(error instanceof BuildFailure)) throw error;
    process.stderr.write(`\nprebuild: ${error.message}. The prebuilt binaries need cmake, make, g++, ` +
      'g++-aarch64-linux-gnu and g++-mingw-w64-x86-64 (Debian: apt-get install cmake make g++ ' +
      'g++-aarch64-linux-gnu g++-mingw-w64-x86-64; on an arm64 builder g++-x86-64-linux-gnu instead).\n');
    process.exit(1);
  }
}

if (require.main === module) main();

module.exports = { TARGETS };
