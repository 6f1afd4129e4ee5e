# The macOS build's toolchain, for the architecture CVL_MACOS_ARCH (arm64 or
# x86_64; a cache variable, or the environment's): Zig's clang 16 and libc++
# for macOS 11 and later, with no Apple SDK, through the tools that
# scripts/macos-deps.sh writes in $CVL_ROOT_CACHE/macos/bin
# (/var/cache/cvl-cli-tests/macos/bin). The libraries linked in (zlib,
# OpenSSL, curl, yaml-cpp, utf8proc) are in $CVL_ROOT_CACHE/macos/<arch>/root/usr/local.
# Nothing built here runs on this machine.
if(NOT CVL_MACOS_ARCH)
  set(CVL_MACOS_ARCH "$ENV{CVL_MACOS_ARCH}")
endif()
if(NOT CVL_MACOS_ARCH MATCHES "^(arm64|x86_64)$")
  message(FATAL_ERROR "CVL_MACOS_ARCH is \"${CVL_MACOS_ARCH}\": arm64 or x86_64")
endif()
# CMake's own test projects read this file too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CVL_MACOS_ARCH)
if(DEFINED ENV{CVL_ROOT_CACHE} AND NOT "$ENV{CVL_ROOT_CACHE}" STREQUAL "")
  set(_cvl_cache "$ENV{CVL_ROOT_CACHE}/macos")
else()
  set(_cvl_cache /var/cache/cvl-cli-tests/macos)
endif()
if(NOT EXISTS "${_cvl_cache}/bin/cvl-zig-c++-${CVL_MACOS_ARCH}")
  message(FATAL_ERROR "no Zig toolchain in ${_cvl_cache}: run scripts/macos-deps.sh")
endif()

set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION 20)  # macOS 11
set(CMAKE_SYSTEM_PROCESSOR ${CVL_MACOS_ARCH})
set(CMAKE_C_COMPILER "${_cvl_cache}/bin/cvl-zig-cc-${CVL_MACOS_ARCH}")
set(CMAKE_CXX_COMPILER "${_cvl_cache}/bin/cvl-zig-c++-${CVL_MACOS_ARCH}")
set(CMAKE_AR "${_cvl_cache}/bin/cvl-zig-ar" CACHE FILEPATH "")
set(CMAKE_RANLIB "${_cvl_cache}/bin/cvl-zig-ranlib" CACHE FILEPATH "")
# No SDK, and Zig's target names the architecture and the oldest macOS.
set(CMAKE_OSX_SYSROOT "" CACHE PATH "")
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "")
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "")

# Unused code left out, and the binary shipped without its symbol table's
# debug entries and local symbols, which would name the objects' paths on
# the build machine; the linker signs what is left.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-dead_strip -Wl,-S")

set(CMAKE_FIND_ROOT_PATH "${_cvl_cache}/${CVL_MACOS_ARCH}/root/usr/local")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${_cvl_cache}/${CVL_MACOS_ARCH}/root/usr/local/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
