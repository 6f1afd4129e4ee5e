# The static build for arm64 (aarch64); see toolchain-static.cmake.
# Programs built here run under qemu's user-mode emulator, named explicitly
# so that no binfmt_misc registration is needed; a static program needs no
# prefix of libraries for it. ctest runs the end-to-end suites through it,
# and so do build steps that run a built program.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CVL_STATIC_ARCH arm64)
set(CVL_STATIC_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-static.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
