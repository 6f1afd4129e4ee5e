# One static library per layer of the source tree. Dependencies point down
# only:
#
#   base -> json, http, secret -> internal -> cmd -> the cvl-cli binary
#   base -> cli -> cmd
#
# A layer sees its own headers and those of the layers it links, nothing
# else: each layer's include directory is a directory of its own in the build
# tree, holding one link named after the layer that points at src/<layer>.
# An #include "<layer>/..." of a layer that is not linked therefore fails to
# compile, so the direction of the arrows can't erode unnoticed.

set(CVL_LAYER_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/layers)

# Platform code lives in files named after what they need: _linux (Linux
# only), _posix (any POSIX system: what a macOS port would share with
# Linux) and _windows. A build compiles those of the platforms in
# CVL_PLATFORMS and no other; everything else is shared.
set(CVL_ALL_PLATFORMS linux posix windows macos)
if(WIN32)
  set(CVL_PLATFORMS windows)
elseif(APPLE)
  set(CVL_PLATFORMS macos posix)
else()
  set(CVL_PLATFORMS linux posix)
endif()

# cvl_keep_platform_files(<list variable> <ending>) removes from the list
# the files "<name>_<platform><ending>" of platforms not built for, e.g.
# with the ending "_test.cpp".
function(cvl_keep_platform_files var ending)
  set(files ${${var}})
  foreach(platform ${CVL_ALL_PLATFORMS})
    if(NOT platform IN_LIST CVL_PLATFORMS)
      string(REPLACE "." "\\." ending_re "${ending}")
      list(FILTER files EXCLUDE REGEX "_${platform}${ending_re}$")
    endif()
  endforeach()
  set(${var} ${files} PARENT_SCOPE)
endfunction()

# cvl_layer(<layer> [DEPENDS <layer>...]) makes the target cvl_<layer> from
# src/<layer>/**.cpp (tests and other platforms' files excluded), linked to
# the layers it depends on and to the platform's libraries of the layer:
# CVL_LIBRARIES_<layer>, and the headers in CVL_SYSTEM_INCLUDES_<layer>.
function(cvl_layer layer)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DEPENDS")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${layer}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  cvl_keep_platform_files(sources ".cpp")
  add_library(cvl_${layer} STATIC ${sources})

  set(root ${CVL_LAYER_INCLUDE_ROOT}/${layer})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${layer} ${root}/${layer} SYMBOLIC)
  target_include_directories(cvl_${layer} PUBLIC ${root})

  foreach(dep ${arg_DEPENDS})
    target_link_libraries(cvl_${layer} PUBLIC cvl_${dep})
  endforeach()
  if(CVL_LIBRARIES_${layer})
    target_link_libraries(cvl_${layer} PUBLIC ${CVL_LIBRARIES_${layer}})
  endif()
  if(CVL_SYSTEM_INCLUDES_${layer})
    target_include_directories(cvl_${layer} SYSTEM PRIVATE ${CVL_SYSTEM_INCLUDES_${layer}})
  endif()
endfunction()
