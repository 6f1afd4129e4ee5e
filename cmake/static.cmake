# The static build (presets static and static-arm64): one static-pie
# executable per architecture, that runs on any Linux kernel of its
# architecture with nothing beside it: no loader, no shared library. musl,
# the C++ runtime and every library the program uses are linked in
# (cmake/toolchain-static.cmake, scripts/static-deps.sh), the ones other
# builds open on first use included (CVL_LINKED_LIBRARIES). Nothing of the
# build machine's paths stays in the binary.
if(NOT CVL_STATIC_ARCH)
  return()
endif()
if(NOT CVL_LINKED_LIBRARIES)
  message(FATAL_ERROR "the static toolchain needs CVL_LINKED_LIBRARIES: a static program opens no shared library")
endif()

# yaml-cpp from its static archive, through the portable build's find
# module.
list(PREPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR}/portable)

# Of the libraries linked in, only what the program reaches, and identical
# functions once.
add_link_options(LINKER:--gc-sections LINKER:--icf=all)

# Source, build and sysroot paths as they appear in __FILE__ and debug
# information. The build tree lies inside the source tree, so its mapping
# comes last: the last given mapping is tried first.
add_compile_options(
  -ffile-prefix-map=${CMAKE_SYSROOT}/=/
  -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
  -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)
