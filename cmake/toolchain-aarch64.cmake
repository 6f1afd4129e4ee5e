# Cross-building for arm64 (aarch64) with Debian's cross toolchain and the
# multiarch arm64 development packages (scripts/arm64-deps.sh installs both).
# Programs built here run under qemu's user-mode emulator, named explicitly
# so that no binfmt_misc registration is needed: ctest runs the unit tests
# through it, and so do build steps that run a built program.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Multiarch keeps the arm64 libraries in /usr/lib/aarch64-linux-gnu (and
# /usr/local/lib/aarch64-linux-gnu), beside the build machine's own ones; the
# headers of /usr/include are shared, those that differ by architecture are
# in /usr/include/aarch64-linux-gnu. With the library architecture set, the
# searches look in lib/aarch64-linux-gnu (and lib, where Debian keeps no
# libraries of an architecture), never in lib/x86_64-linux-gnu.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# The programs run with the arm64 C library of the multiarch packages
# (libc6:arm64, in /lib/aarch64-linux-gnu), loader included: the cross
# toolchain's copy in /usr/aarch64-linux-gnu may be another build of it, and a
# loader of one build with the libc.so.6 of another breaks fork() (the child
# hangs).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L /)
