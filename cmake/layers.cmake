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

# A platform layer has one implementation per operating system: its files
# end in _linux.cpp or _windows.cpp, and only those of the system built for
# are compiled. Everything else is shared.
if(WIN32)
  set(CVL_OTHER_PLATFORM_SUFFIX "_linux\\.cpp$")
else()
  set(CVL_OTHER_PLATFORM_SUFFIX "_windows\\.cpp$")
endif()

# cvl_layer(<layer> [DEPENDS <layer>...] [LIBRARIES <lib>...] [SYSTEM_INCLUDES <dir>...])
# makes the target cvl_<layer> from src/<layer>/**.cpp (tests and the other
# platform's files excluded).
function(cvl_layer layer)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DEPENDS;LIBRARIES;SYSTEM_INCLUDES")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${layer}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "${CVL_OTHER_PLATFORM_SUFFIX}")
  add_library(cvl_${layer} STATIC ${sources})

  set(root ${CVL_LAYER_INCLUDE_ROOT}/${layer})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${layer} ${root}/${layer} SYMBOLIC)
  target_include_directories(cvl_${layer} PUBLIC ${root})

  foreach(dep ${arg_DEPENDS})
    target_link_libraries(cvl_${layer} PUBLIC cvl_${dep})
  endforeach()
  if(arg_LIBRARIES)
    target_link_libraries(cvl_${layer} PUBLIC ${arg_LIBRARIES})
  endif()
  if(arg_SYSTEM_INCLUDES)
    target_include_directories(cvl_${layer} SYSTEM PRIVATE ${arg_SYSTEM_INCLUDES})
  endif()
endfunction()
