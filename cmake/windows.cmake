# The Windows build (preset windows, cmake/toolchain-mingw64.cmake): one
# statically linked cvl-cli.exe, shipped in a zip and an installer
# (scripts/windows-zip.sh, scripts/msi.sh) with the notices of what it links
# in.
if(NOT WIN32)
  return()
endif()

# cvl_windows_notices(<file>): the rule that writes <file>, the notices of
# what cvl-cli.exe links in (scripts/notices.sh windows: each component's
# version and licence), from the source trees that scripts/windows-deps.sh
# built the libraries from and from this machine's mingw packages. It is
# written again when a library is built again or a package is installed.
function(cvl_windows_notices file)
  if(NOT CVL_WINDOWS_DEPS)
    message(FATAL_ERROR "the notices need CVL_WINDOWS_DEPS, which cmake/toolchain-mingw64.cmake sets")
  endif()
  # The libraries are installed in <cache>/root/usr/local, their sources
  # unpacked in <cache>/src.
  get_filename_component(sources "${CVL_WINDOWS_DEPS}/../../../src" ABSOLUTE)
  foreach(pkg openssl curl yaml-cpp utf8proc)
    if(NOT EXISTS ${sources}/${pkg}.dir)
      message(FATAL_ERROR "no source tree of ${pkg} in ${sources} for the notices: run scripts/windows-deps.sh")
    endif()
  endforeach()
  file(GLOB stamps ${CVL_WINDOWS_DEPS}/share/cvl-windows-deps/*)
  if(EXISTS /var/lib/dpkg/status)
    list(APPEND stamps /var/lib/dpkg/status)
  endif()
  get_filename_component(dir ${file} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  add_custom_command(
    OUTPUT ${file}
    COMMAND sh -c "out=$1; shift; sh \"$@\" > \"$out\"" sh ${file} ${PROJECT_SOURCE_DIR}/scripts/notices.sh
            windows ${sources}
    DEPENDS ${PROJECT_SOURCE_DIR}/scripts/notices.sh ${stamps}
    COMMENT "Writing the notices of the linked components"
    VERBATIM)
endfunction()
