# Cross toolchain for 64-bit Windows with mingw-w64 (posix thread model, so
# std::mutex and std::thread exist). Executables are linked fully static:
# libgcc, libstdc++ and winpthread go into the .exe, which then needs only
# DLLs that ship with Windows.
#
# Libraries built for the target by scripts/windows-deps.sh are found in
# its cache ($CVL_ROOT_CACHE/windows/root/usr/local, CVL_ROOT_CACHE being
# /var/cache/cvl-cli-tests unless set), or in the directory named by the
# environment variable CVL_WINDOWS_DEPS. Test programs run under wine through
# scripts/wine-run.sh, so ctest works unchanged.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_cvl_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_cvl_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_cvl_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_cvl_triple}-windres)

cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH _cvl_root)
if(DEFINED ENV{CVL_WINDOWS_DEPS} AND NOT "$ENV{CVL_WINDOWS_DEPS}" STREQUAL "")
  set(CVL_WINDOWS_DEPS "$ENV{CVL_WINDOWS_DEPS}")
elseif(DEFINED ENV{CVL_ROOT_CACHE} AND NOT "$ENV{CVL_ROOT_CACHE}" STREQUAL "")
  set(CVL_WINDOWS_DEPS "$ENV{CVL_ROOT_CACHE}/windows/root/usr/local")
else()
  set(CVL_WINDOWS_DEPS "/var/cache/cvl-cli-tests/windows/root/usr/local")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${_cvl_triple} "${CVL_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# mingw's zlib comes as libz.a and as the import library of zlib1.dll, which
# Windows does not ship; FindZLIB takes the import library unless told.
# (CMAKE_FIND_LIBRARY_SUFFIXES cannot say it here: the Windows-GNU platform
# file, read after this file, puts .dll.a first again.)
set(ZLIB_USE_STATIC_LIBS ON)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# utf8proc's header marks its functions dllimport unless told the library is static.
set(CMAKE_C_FLAGS_INIT "-DUTF8PROC_STATIC")
set(CMAKE_CXX_FLAGS_INIT "-DUTF8PROC_STATIC")

set(CMAKE_CROSSCOMPILING_EMULATOR "${_cvl_root}/scripts/wine-run.sh")
