# The portable build: one executable per architecture that loads on any
# glibc system from 2.17 on. At load time it needs only the C library (with
# libpthread, libdl and libm, separate before glibc 2.34) and its loader:
# libc++, libc++abi, the compiler's runtime, yaml-cpp and utf8proc are linked
# in statically (cmake/toolchain-portable.cmake), and the libraries opened on
# first use (src/base/dynload.h) are not linked at all. Nothing of the build
# machine's paths stays in the binary, so the same sources give the same
# bytes wherever they are built.
option(CVL_PORTABLE "Link a binary that runs on any glibc system (see cmake/portable.cmake)" OFF)
if(NOT CVL_PORTABLE)
  return()
endif()

# yaml-cpp from its static archive, through the find module beside this file
# (Debian's package configuration names the shared library).
list(PREPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR}/portable)

if(NOT CMAKE_SYSROOT)
  message(FATAL_ERROR "CVL_PORTABLE needs the portable toolchain (presets portable and portable-arm64)")
endif()
add_link_options(-Wl,--as-needed)

# The sysroot's paths as they appear in __FILE__ and debug information:
# those of the installed system (the source and build trees' are mapped for
# every build, in CMakeLists.txt).
add_compile_options(-ffile-prefix-map=${CMAKE_SYSROOT}/=/)
