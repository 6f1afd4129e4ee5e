# The portable build for arm64 (aarch64); see toolchain-portable.cmake.
# Programs built here run under qemu's user-mode emulator, named explicitly
# so that no binfmt_misc registration is needed, with the sysroot's C
# library, loader and libraries (libcurl, libcrypto, zlib, libdbus of
# Debian 11): ctest runs the unit tests and the end-to-end suites through
# it, and so do build steps that run a built program.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CVL_PORTABLE_ARCH arm64)
set(CVL_PORTABLE_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-portable.cmake)
# The prefix holds the sysroot's libraries only (scripts/portable-deps.sh):
# any other path, programs started by the tests included, is the host's.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L ${_cvl_cache}/portable/arm64/run)
