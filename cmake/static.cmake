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

# THIRD-PARTY-NOTICES, which the release archive carries beside the binary:
# each component linked in, with its version and licence, from the source
# packages it was built from (scripts/notices.sh).
execute_process(COMMAND dpkg-query -W -f=\${Version} musl-dev
                OUTPUT_VARIABLE _cvl_musl_version RESULT_VARIABLE _cvl_status ERROR_QUIET)
if(NOT _cvl_status EQUAL 0)
  message(FATAL_ERROR "musl-dev is not installed: run scripts/static-deps.sh")
endif()
get_filename_component(_cvl_static_cache "${CMAKE_SYSROOT}/../.." ABSOLUTE)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/share)
execute_process(COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/notices.sh ${_cvl_static_cache}/src ${_cvl_musl_version}
                        /usr/share/doc/musl-dev/copyright
                OUTPUT_FILE ${CMAKE_BINARY_DIR}/share/THIRD-PARTY-NOTICES
                RESULT_VARIABLE _cvl_status)
if(NOT _cvl_status EQUAL 0)
  message(FATAL_ERROR "scripts/notices.sh failed")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/scripts/notices.sh)
