# Cross build for x86-64 Linux with Debian's g++-x86-64-linux-gnu (on an arm64 builder); the
# target's C library and headers live under /usr/x86_64-linux-gnu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER x86_64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Node-API headers come from outside the target root (NODE_API_INCLUDE_DIR).
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
