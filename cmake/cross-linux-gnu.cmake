# Cross build for another Linux architecture with Debian's cross compiler:
# -DSYSTEM_INFO_CROSS=aarch64-linux-gnu uses g++-aarch64-linux-gnu, whose C
# library and headers live under /usr/aarch64-linux-gnu.
if(NOT SYSTEM_INFO_CROSS)
  message(FATAL_ERROR "Set SYSTEM_INFO_CROSS to the target triple, e.g. aarch64-linux-gnu")
endif()
# The compiler checks run in projects of their own, which need the triple too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SYSTEM_INFO_CROSS)
set(CMAKE_SYSTEM_NAME Linux)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR "${SYSTEM_INFO_CROSS}")
set(CMAKE_C_COMPILER ${SYSTEM_INFO_CROSS}-gcc)
set(CMAKE_CXX_COMPILER ${SYSTEM_INFO_CROSS}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${SYSTEM_INFO_CROSS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Node-API headers come from outside the target root (NODE_API_INCLUDE_DIR).
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
