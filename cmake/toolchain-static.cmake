# The static build's toolchain, for the architecture set by the file that
# includes this one (toolchain-static-amd64.cmake, -arm64.cmake): clang 16
# and lld 16 against musl, with libc++, libc++abi, libunwind and
# compiler-rt, linking static-pie executables: no loader (no ELF
# interpreter) and no shared library at all. scripts/static-deps.sh makes
# the sysroot, in $CVL_ROOT_CACHE/static/<arch>/sysroot
# (/var/cache/cvl-cli-tests/static/<arch>/sysroot): Debian 12's musl and the
# kernel's headers, the C++ runtime built from LLVM 16 in its /usr, and the
# libraries linked in (zlib, OpenSSL, curl, libdbus-1, yaml-cpp, utf8proc)
# in its /usr/local. The compiler it gives the libraries' own build systems
# (cvl-musl-cc) has the flags set here.
if(DEFINED ENV{CVL_ROOT_CACHE} AND NOT "$ENV{CVL_ROOT_CACHE}" STREQUAL "")
  set(_cvl_cache "$ENV{CVL_ROOT_CACHE}")
else()
  set(_cvl_cache /var/cache/cvl-cli-tests)
endif()
set(CVL_SYSROOT "${_cvl_cache}/static/${CVL_STATIC_ARCH}/sysroot")
if(NOT EXISTS "${CVL_SYSROOT}/usr/share/cvl-static-deps/runtimes")
  message(FATAL_ERROR "no ${CVL_STATIC_ARCH} sysroot with a C++ runtime in ${CVL_SYSROOT}: run scripts/static-deps.sh")
endif()

set(_cvl_triple ${CVL_STATIC_PROCESSOR}-linux-musl)
set(CMAKE_SYSROOT "${CVL_SYSROOT}")
set(CMAKE_C_COMPILER clang-16)
set(CMAKE_CXX_COMPILER clang++-16)
set(CMAKE_C_COMPILER_TARGET ${_cvl_triple})
set(CMAKE_CXX_COMPILER_TARGET ${_cvl_triple})

# Nothing of the host's GCC (clang adopts it despite the sysroot), and the
# sysroot's libc++ headers only. Code goes in sections of its own, for the
# link's --gc-sections. arm64's compiler-rt lives in a resource directory
# of its own (the host has amd64's only).
set(_cvl_common "--gcc-toolchain=${CVL_SYSROOT}/usr -fPIE -ffunction-sections -fdata-sections")
if(CVL_STATIC_ARCH STREQUAL "arm64")
  string(APPEND _cvl_common " -resource-dir=${_cvl_cache}/static/arm64/resource")
endif()
set(CMAKE_C_FLAGS_INIT "${_cvl_common}")
set(CMAKE_CXX_FLAGS_INIT "${_cvl_common} -nostdinc++ -isystem ${CVL_SYSROOT}/usr/include/c++/v1")

# lld 16 by its path (plain -fuse-ld=lld may find another version first).
# libc++.a holds libc++abi and libunwind; compiler-rt is the runtime
# library. Every link (CMake's own checks included) gets the same flags.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "--ld-path=/usr/bin/ld.lld-16 -Wno-unused-command-line-argument -stdlib=libc++ --rtlib=compiler-rt --unwindlib=libunwind -static-pie")

# clang adds the directories of LIBRARY_PATH to a link for the build
# machine's own architecture: none of them may reach this one.
set(CMAKE_C_LINKER_LAUNCHER env -u LIBRARY_PATH)
set(CMAKE_CXX_LINKER_LAUNCHER env -u LIBRARY_PATH)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${CVL_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR} "${CVL_SYSROOT}/usr/local/lib/pkgconfig:${CVL_SYSROOT}/usr/local/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
