# The shared libraries the program opens itself on first use, so that
# commands which never touch the network, the secret store or a signature
# start without them. This list is the one place that names them: the build
# writes it into base/runtime_libraries.h for the code, and the Debian
# package depends on the package of each first name.
#
# One entry each: <id>|<sonames, tried in this order>|<what to install>
set(CVL_RUNTIME_LIBRARIES
  "Curl|libcurl.so.4,libcurl-gnutls.so.4|libcurl4 on Debian and Ubuntu, libcurl on Fedora and openSUSE"
  "Crypto|libcrypto.so.3,libcrypto.so.1.1|libssl3 on Debian and Ubuntu, openssl-libs on Fedora, libopenssl3 on openSUSE"
  "Dbus|libdbus-1.so.3|libdbus-1-3 on Debian and Ubuntu, dbus-libs on Fedora, libdbus-1-3 on openSUSE"
  "Zlib|libz.so.1|zlib1g on Debian and Ubuntu, zlib on Fedora, libz1 on openSUSE")

# cvl_runtime_library(<entry> <id-var> <sonames-list-var> <hint-var>)
function(cvl_runtime_library entry id_var sonames_var hint_var)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 id)
  list(GET parts 1 sonames)
  list(GET parts 2 hint)
  string(REPLACE "," ";" sonames "${sonames}")
  set(${id_var} ${id} PARENT_SCOPE)
  set(${sonames_var} ${sonames} PARENT_SCOPE)
  set(${hint_var} "${hint}" PARENT_SCOPE)
endfunction()

# Writes the header with one base::RuntimeLibrary constant per entry.
function(cvl_write_runtime_libraries_header path)
  set(text "// Written by the build from cmake/runtime-libraries.cmake; do not edit.\n#pragma once\n\n")
  string(APPEND text "#include \"base/dynload.h\"\n\nnamespace base::libraries {\n")
  foreach(entry ${CVL_RUNTIME_LIBRARIES})
    cvl_runtime_library("${entry}" id sonames hint)
    list(GET sonames 0 first)
    string(REGEX REPLACE "\\.so\\..*$" "" name "${first}")
    list(TRANSFORM sonames PREPEND "\"")
    list(TRANSFORM sonames APPEND "\"")
    list(JOIN sonames ", " quoted)
    string(APPEND text "\ninline constexpr const char* k${id}Sonames[] = {${quoted}};\n")
    string(APPEND text "inline constexpr RuntimeLibrary k${id}{\"${name}\", k${id}Sonames, \"${hint}\"};\n")
  endforeach()
  string(APPEND text "\n}  // namespace base::libraries\n")
  file(CONFIGURE OUTPUT "${path}" CONTENT "${text}" @ONLY)
endfunction()
