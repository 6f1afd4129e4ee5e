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

# The sysroot's paths as they appear in __FILE__ and debug information:
# those of the installed system (the source and build trees' are mapped for
# every build, in CMakeLists.txt).
add_compile_options(-ffile-prefix-map=${CMAKE_SYSROOT}/=/)

# cvl_static_notices(<file>): the rule that writes <file>, the notices of
# what the binary links in (scripts/notices.sh static: each component's
# version and licence), from the source trees and musl package that
# scripts/static-deps.sh built it from. It is written again when a part of
# the sysroot is made again.
function(cvl_static_notices file)
  get_filename_component(cache "${CMAKE_SYSROOT}/../.." ABSOLUTE)
  set(doc ${CMAKE_SYSROOT}/usr/share/doc/musl-dev)
  file(STRINGS ${doc}/version musl_version LIMIT_COUNT 1)
  file(GLOB stamps ${CMAKE_SYSROOT}/.cvl-sysroot ${CMAKE_SYSROOT}/usr/share/cvl-static-deps/*
       ${CMAKE_SYSROOT}/usr/local/share/cvl-static-deps/*)
  add_custom_command(
    OUTPUT ${file}
    COMMAND sh -c "out=$1; shift; sh \"$@\" > \"$out\"" sh ${file} ${PROJECT_SOURCE_DIR}/scripts/notices.sh
            static ${cache}/src ${musl_version} ${doc}/copyright
    DEPENDS ${PROJECT_SOURCE_DIR}/scripts/notices.sh ${stamps}
    COMMENT "Writing the notices of the linked components"
    VERBATIM)
endfunction()
