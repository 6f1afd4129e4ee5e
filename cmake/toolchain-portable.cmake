# The portable build's toolchain, for the architecture set by the file that
# includes this one (toolchain-portable-amd64.cmake, -arm64.cmake): clang 16
# and lld 16 against a Debian 11 sysroot (glibc 2.31), with Debian 11's
# libc++ 16 and libc++abi linked in statically. What the binary asks of the
# system's C library is then what glibc 2.17 and later have, and no C++
# runtime is needed at load time. scripts/portable-deps.sh makes the
# sysroot, in $CVL_ROOT_CACHE/portable/<arch>/sysroot
# (/var/cache/cvl-cli-tests/portable/<arch>/sysroot), and builds yaml-cpp,
# utf8proc and GoogleTest with this toolchain into its /usr/local.
#
# The runtime library: compiler-rt with LLVM's libunwind on amd64, as the
# host's clang brings them; GCC 10's libgcc and its unwinder from the
# sysroot on arm64, for which the host has no compiler-rt. Both are linked
# statically, so every link (CMake's own checks included) gets the same
# flags.
if(DEFINED ENV{CVL_ROOT_CACHE} AND NOT "$ENV{CVL_ROOT_CACHE}" STREQUAL "")
  set(_cvl_cache "$ENV{CVL_ROOT_CACHE}")
else()
  set(_cvl_cache /var/cache/cvl-cli-tests)
endif()
set(CVL_SYSROOT "${_cvl_cache}/portable/${CVL_PORTABLE_ARCH}/sysroot")
if(NOT EXISTS "${CVL_SYSROOT}/.cvl-sysroot")
  message(FATAL_ERROR "no ${CVL_PORTABLE_ARCH} sysroot in ${CVL_SYSROOT}: run scripts/portable-deps.sh")
endif()

set(_cvl_triple ${CVL_PORTABLE_PROCESSOR}-linux-gnu)
set(CMAKE_SYSROOT "${CVL_SYSROOT}")
set(CMAKE_LIBRARY_ARCHITECTURE ${_cvl_triple})
set(CMAKE_C_COMPILER clang-16)
set(CMAKE_CXX_COMPILER clang++-16)
set(CMAKE_C_COMPILER_TARGET ${_cvl_triple})
set(CMAKE_CXX_COMPILER_TARGET ${_cvl_triple})

# Only the sysroot's GCC files (crt objects, libgcc), never the host's; the
# sysroot's libc++ headers, never the host's.
set(_cvl_common "--gcc-toolchain=${CVL_SYSROOT}/usr")
set(CMAKE_C_FLAGS_INIT "${_cvl_common}")
set(CMAKE_CXX_FLAGS_INIT
    "${_cvl_common} -nostdinc++ -isystem ${CVL_SYSROOT}/usr/lib/llvm-16/include/c++/v1")

if(CVL_PORTABLE_ARCH STREQUAL "amd64")
  set(_cvl_runtime "--rtlib=compiler-rt --unwindlib=libunwind")
else()
  set(_cvl_runtime "--rtlib=libgcc --unwindlib=libgcc")
endif()
# lld 16 by its path (plain -fuse-ld=lld may find another version first).
# libc++abi by its archive's name: beside it lies the shared one.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "--ld-path=/usr/bin/ld.lld-16 -Wno-unused-command-line-argument -stdlib=libc++ -static-libstdc++ -static-libgcc ${_cvl_runtime} -pthread -L${CVL_SYSROOT}/usr/lib/llvm-16/lib -l:libc++abi.a")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${CMAKE_EXE_LINKER_FLAGS_INIT}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${CMAKE_EXE_LINKER_FLAGS_INIT}")

# clang adds the directories of LIBRARY_PATH to a link for the build
# machine's own architecture: none of them may reach this one.
set(CMAKE_C_LINKER_LAUNCHER env -u LIBRARY_PATH)
set(CMAKE_CXX_LINKER_LAUNCHER env -u LIBRARY_PATH)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${CVL_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR}
    "${CVL_SYSROOT}/usr/lib/${_cvl_triple}/pkgconfig:${CVL_SYSROOT}/usr/share/pkgconfig:${CVL_SYSROOT}/usr/local/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
