#!/bin/sh
# Prepares everything the Windows build (preset windows,
# cmake/toolchain-mingw64.cmake) needs on a Debian 12 host:
#
#  - the mingw-w64 cross compiler (posix thread model), mingw's zlib, wine
#    and the installer's tools (wixl), installed with apt when missing;
#  - the libraries linked into the program, static, for x86_64-w64-mingw32,
#    from the host release's source packages: OpenSSL (libcrypto, and libssl
#    for a TLS client) and curl (http and https), trimmed as every build
#    trims them (scripts/library-options.sh), yaml-cpp and utf8proc; and
#    googletest for the unit tests.
#
# Everything is kept in $CVL_ROOT_CACHE/windows (/var/cache/cvl-cli-tests/
# windows), outside the checkout, so that every clone on this machine uses
# the one set made first; the libraries are installed in its
# root/usr/local, where the toolchain file looks. Sources come from the Debian mirror of the host's
# apt sources through an apt state of the script's own
# (scripts/debian-sources.sh): the machine's apt sources are left as they
# are. Each library carries a stamp of what it was built from; a second run
# with everything in place changes nothing and reaches no network. Making
# anything needs root. Prints the libraries' directory last.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
cache=${CVL_ROOT_CACHE:-/var/cache/cvl-cli-tests}/windows
jobs=${CVL_JOBS:-2}
host=x86_64-w64-mingw32
toolchain=$root/cmake/toolchain-mingw64.cmake
# The libraries are built as installed in /usr/local of this directory (no
# path of the cache is built into them).
dest=$cache/root
prefix=$dest/usr/local
stampdir=$prefix/share/cvl-windows-deps

# wine64 alone runs 64-bit console programs; wine32 would pull in the i386
# architecture and is not needed. wixl, libmsi's Python bindings and
# msitools build and read the installer (scripts/msi.sh).
host_packages="
g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
wine wine64
cmake ninja-build dpkg-dev make perl pkg-config
wixl msitools gir1.2-libmsi-1.0 python3-gi
"
sources="openssl curl yaml-cpp utf8proc googletest"

unset LIBRARY_PATH CFLAGS CXXFLAGS CPPFLAGS LDFLAGS LIBS CC CXX PKG_CONFIG_PATH PKG_CONFIG_LIBDIR \
  PKG_CONFIG_SYSROOT_DIR 2>/dev/null || true

say() { echo "windows-deps: $*" >&2; }

. "$root/scripts/debian-sources.sh"
. "$root/scripts/library-options.sh"

toolchain_key() {
  { cat "$toolchain"; $host-gcc-posix --version; dpkg-query -W -f='${Version}' libz-mingw-w64-dev; } |
    sha256sum | cut -d' ' -f1
}

# Builds the source package $1 in a copy of its source tree: the shell
# commands $2 run there, stopping at the first that fails, with these
# variables set: host, jobs, options ($3), dest (the DESTDIR of every
# install), prefix (dest's /usr/local) and zlib (mingw's zlib).
build_in_tree() {
  pkg=$1
  commands=$2
  options=$3
  name=$(cat "$cache/src/$pkg.dir")
  key="$name $options $(echo "$commands" | sha256sum | cut -d' ' -f1) $(toolchain_key)"
  stamp=$stampdir/$pkg
  already_made "$stamp" "$key" "$name for Windows" && return 0
  build=$cache/build/$name
  log=$cache/$pkg.log
  rm -rf "$build"
  mkdir -p "$cache/build"
  cp -a "$cache/src/$name" "$build"
  (
    cd "$build"
    PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
    zlib=/usr/$host
    export PKG_CONFIG_LIBDIR host jobs options dest prefix zlib
    exec sh -e -x -c "$commands"
  ) >"$log" 2>&1 || { tail -n 60 "$log" >&2; exit 1; }
  rm -rf "$build"
  stamp_made "$stamp" "$key" "$name for Windows"
}

# Builds the source package $1 with CMake, the mingw toolchain and the CMake
# options that follow.
build_cmake_library() {
  pkg=$1
  shift
  name=$(cat "$cache/src/$pkg.dir")
  key="$name $* $(toolchain_key)"
  stamp=$stampdir/$pkg
  already_made "$stamp" "$key" "$name for Windows" && return 0
  build=$cache/build/$pkg
  log=$cache/$pkg.log
  rm -rf "$build"
  CVL_WINDOWS_DEPS=$prefix CFLAGS="-ffile-prefix-map=$cache/src/$name/=$name/" \
    CXXFLAGS="-ffile-prefix-map=$cache/src/$name/=$name/" nice cmake -S "$cache/src/$name" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF "$@" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
  nice cmake --build "$build" -j "$jobs" >>"$log" 2>&1 || { tail -n 50 "$log" >&2; exit 1; }
  cmake --install "$build" >>"$log" 2>&1 || { tail -n 50 "$log" >&2; exit 1; }
  rm -rf "$build"
  stamp_made "$stamp" "$key" "$name for Windows"
}

# OpenSSL trimmed as every build trims it (scripts/library-options.sh), for
# mingw64, on one line (its spacing is part of the stamps of what is kept).
# OPENSSLDIR, where OpenSSL would look for openssl.cnf, is a path that
# cannot exist on Windows ("|" is no character of a Windows file name): any
# user may make a directory such as C:\nonexistent, and an openssl.cnf
# there would be read by everyone's cvl-cli. Only OPENSSL_CONF names one.
openssl_options="$(echo "$openssl_trimming" | tr '\n' ' ')      --prefix=/usr/local --libdir=lib --openssldir=/cvl-cli|no-openssldir"
openssl_commands='./Configure mingw64 $options --cross-compile-prefix="$host-" CC=gcc-posix
nice make -j "$jobs" build_libs
make install_dev DESTDIR="$dest"'

# libcurl trimmed as every build trims it (scripts/library-options.sh), over
# OpenSSL and mingw's zlib: none of Windows' own TLS (Schannel), authentication (SSPI)
# or LDAP, and Windows' threads rather than winpthreads.
curl_options="$(echo "$curl_trimming" | sed -e 's/--with-pic//' -e 's/--with-zlib/--with-zlib="$zlib"/' | tr '\n' ' ')"
curl_options="$curl_options  --disable-pthreads --disable-sspi --without-schannel --prefix=/usr/local"
curl_commands='eval "set -- $options"
env CC="$host-gcc-posix" CFLAGS=-O2 AR="$host-ar" RANLIB="$host-ranlib" PKG_CONFIG_SYSROOT_DIR="$dest" CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" ./configure --host="$host" --build="$(dpkg-architecture -qDEB_BUILD_GNU_TYPE)" "$@"
nice make -j "$jobs" -C lib
make -C lib install DESTDIR="$dest"
make -C include install DESTDIR="$dest"
make install-pkgconfigDATA DESTDIR="$dest"'

begin_run
for pkg in $sources; do
  fetch_source "$pkg"
done
mkdir -p "$prefix"
build_in_tree openssl "$openssl_commands" "$openssl_options"
build_in_tree curl "$curl_commands" "$curl_options"
build_cmake_library yaml-cpp \
  -DYAML_CPP_BUILD_TESTS=OFF -DYAML_CPP_BUILD_TOOLS=OFF -DYAML_CPP_BUILD_CONTRIB=OFF \
  -DYAML_BUILD_SHARED_LIBS=OFF
build_cmake_library utf8proc -DUTF8PROC_ENABLE_TESTING=OFF
build_cmake_library googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=ON
echo "$prefix"
