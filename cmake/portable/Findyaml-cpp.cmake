# yaml-cpp linked from its static archive (for the portable build): the
# imported target yaml-cpp, as Debian's package configuration would make it,
# but for libyaml-cpp.a.
find_path(YAML_CPP_INCLUDE_DIR yaml-cpp/yaml.h)
find_library(YAML_CPP_STATIC_LIBRARY NAMES libyaml-cpp.a)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(yaml-cpp REQUIRED_VARS YAML_CPP_STATIC_LIBRARY YAML_CPP_INCLUDE_DIR)

if(yaml-cpp_FOUND AND NOT TARGET yaml-cpp)
  add_library(yaml-cpp STATIC IMPORTED)
  set_target_properties(yaml-cpp PROPERTIES
    IMPORTED_LOCATION ${YAML_CPP_STATIC_LIBRARY}
    IMPORTED_LINK_INTERFACE_LANGUAGES CXX
    INTERFACE_INCLUDE_DIRECTORIES ${YAML_CPP_INCLUDE_DIR})
endif()
