# The static build for amd64 (x86_64); see toolchain-static.cmake. Its
# programs run on the build machine itself, so it does not count as a cross
# build (no CMAKE_SYSTEM_NAME): the build runs what it built directly.
set(CVL_STATIC_ARCH amd64)
set(CVL_STATIC_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-static.cmake)
