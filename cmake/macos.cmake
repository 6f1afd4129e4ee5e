# The macOS build (preset macos): this build makes the arm64 binary, and a
# second one of the same source (ExternalProject, in <build>/x86_64) the
# x86_64 binary; llvm-lipo joins them into one universal binary,
# <build>/universal/cvl-cli, the one the release ships.
option(CVL_MACOS_UNIVERSAL "With the arm64 macOS build, build x86_64 too and join them" OFF)
if(NOT APPLE OR NOT CVL_MACOS_UNIVERSAL)
  return()
endif()
if(NOT CVL_MACOS_ARCH STREQUAL "arm64")
  message(FATAL_ERROR "CVL_MACOS_UNIVERSAL: the outer build is the arm64 one")
endif()
find_program(CVL_LIPO NAMES llvm-lipo-16 llvm-lipo REQUIRED)

include(ExternalProject)
ExternalProject_Add(cvl-cli-x86_64
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/x86_64
  CMAKE_GENERATOR Ninja
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchain-macos.cmake -DCVL_MACOS_ARCH=x86_64
             -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DCVL_WERROR=${CVL_WERROR} -DCVL_TESTS=OFF
             -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
             -DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target cvl-cli
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${CMAKE_BINARY_DIR}/x86_64/cvl-cli)

set(CVL_UNIVERSAL ${CMAKE_BINARY_DIR}/universal/cvl-cli)
add_custom_command(
  OUTPUT ${CVL_UNIVERSAL}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/universal
  COMMAND ${CVL_LIPO} -create $<TARGET_FILE:cvl-cli> ${CMAKE_BINARY_DIR}/x86_64/cvl-cli -output ${CVL_UNIVERSAL}
  DEPENDS cvl-cli ${CMAKE_BINARY_DIR}/x86_64/cvl-cli cvl-cli-x86_64
  COMMENT "Joining the arm64 and x86_64 binaries into universal/cvl-cli"
  VERBATIM)
add_custom_target(cvl-cli-universal ALL DEPENDS ${CVL_UNIVERSAL})
