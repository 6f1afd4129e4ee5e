# The Debian package, built with "cpack" in a build directory.
#
# Its dependencies are the packages of the shared libraries the binary
# needs: dpkg-shlibdeps finds those it links. The libraries it opens itself
# on first use are not among the binary's needed ones; they come from the
# list in cmake/runtime-libraries.cmake, each one's package and dependency
# from dpkg's records of the installed library (its shlibs entry, the one
# dpkg-shlibdeps would use).

set(CVL_PACKAGE_CONTACT "cvl-cli developers <cvl-cli@corvella.com>"
    CACHE STRING "Maintainer of the Debian package (its Maintainer field)")

# The Debian dependency of one library opened at run time, by its soname.
function(cvl_loaded_library_depends soname out)
  set(${out} "" PARENT_SCOPE)
  execute_process(COMMAND dpkg-query -S "*/${soname}"
                  OUTPUT_VARIABLE owners RESULT_VARIABLE status ERROR_QUIET)
  string(REGEX MATCH "^[^:,\n]+(:[a-z0-9]+)?" package "${owners}")
  if(NOT status EQUAL 0 OR NOT package)
    message(WARNING "no installed package holds ${soname}; the package will not depend on it")
    return()
  endif()
  string(REGEX REPLACE ":.*" "" name "${package}")
  set(depends "${name}")
  string(REGEX MATCH "^(.+)\\.so\\.(.+)$" _ "${soname}")
  set(library "${CMAKE_MATCH_1}")
  set(version "${CMAKE_MATCH_2}")
  execute_process(COMMAND dpkg-query --control-path "${package}" shlibs
                  OUTPUT_VARIABLE shlibs OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(shlibs AND EXISTS "${shlibs}")
    file(STRINGS "${shlibs}" entries)
    foreach(entry ${entries})
      if(entry MATCHES "^${library} ${version} (.+)$")
        set(depends "${CMAKE_MATCH_1}")
        break()
      endif()
    endforeach()
  endif()
  set(${out} "${depends}" PARENT_SCOPE)
endfunction()

# The portable binary's package names the oldest releases the binary works
# with, so that it installs on Debian 11 and Ubuntu 20.04 and later, whatever
# the build machine has: the C library by the highest symbol version the
# binary imports (its only linked libraries are glibc's own parts), and the
# libraries opened at run time by the oldest releases whose functions it
# binds (README, "Install"): libcurl 7.61, zlib 1.2, libcrypto of OpenSSL 3
# or 1.1, and any libdbus 1 (every function bound is in its first release).
set(CVL_PORTABLE_DEPENDS
  "libc6 (>= 2.17)" "libcurl4 (>= 7.61.0)" "libssl3 | libssl1.1" "libdbus-1-3" "zlib1g (>= 1:1.2.0)")

set(CVL_LOADED_DEPENDS)
find_program(CVL_DPKG_QUERY dpkg-query)
if(CVL_PORTABLE)
  set(CVL_LOADED_DEPENDS ${CVL_PORTABLE_DEPENDS})
elseif(CVL_LINKED_LIBRARIES)
  # Linked in: nothing is opened at run time.
elseif(CVL_DPKG_QUERY)
  foreach(entry ${CVL_RUNTIME_LIBRARIES})
    cvl_runtime_library("${entry}" id sonames hint)
    # The first name is the one this distribution's package provides.
    list(GET sonames 0 soname)
    cvl_loaded_library_depends(${soname} depends)
    if(depends)
      list(APPEND CVL_LOADED_DEPENDS "${depends}")
    endif()
  endforeach()
endif()
list(JOIN CVL_LOADED_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME cvl-cli)
set(CPACK_PACKAGE_VENDOR Corvella)
set(CPACK_PACKAGE_CONTACT ${CVL_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line client of the Corvella open platform")
set(CPACK_PACKAGE_DESCRIPTION "Calls the platform gateway's ERP and commerce methods, fetches their
documentation and keeps the app credentials in the OS secret store.
Comes with a manual page and Tab completion for bash, zsh and fish.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://open.corvella.com)
# dpkg-shlibdeps adds the linked libraries' packages to the ones above (the
# portable package names its C library itself; the static binary needs
# none).
if(CVL_PORTABLE OR CVL_STATIC_ARCH)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
# A cross build is packaged for the architecture it builds for (cpack would
# take the build machine's).
if(CVL_STATIC_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${CVL_STATIC_ARCH})
elseif(CMAKE_CROSSCOMPILING)
  execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
                  OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
endif()
# cpack's staging directories are made under the umask of whoever runs it:
# they go into the package as 0755 all the same.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package-directories.cmake)
# The binary is stripped by its install rule (CMakeLists.txt).
include(CPack)
