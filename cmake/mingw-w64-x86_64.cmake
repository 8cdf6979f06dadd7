# Cross build for Windows x64 with Debian's mingw-w64 (g++-mingw-w64-x86-64):
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake ...
# The -posix compilers give std::thread and std::mutex; the project links
# everything statically (-static), so the binaries need no mingw DLL.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(SYSTEM_INFO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${SYSTEM_INFO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SYSTEM_INFO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${SYSTEM_INFO_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL ${SYSTEM_INFO_MINGW_TRIPLE}-dlltool)
set(CMAKE_FIND_ROOT_PATH /usr/${SYSTEM_INFO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Node-API headers and GoogleTest's sources live outside the target root.
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)

# Test programs run under Wine (CTest and gtest discovery go through this).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
