#!/bin/sh
# Prepares everything the Windows build needs on a Debian 12 host:
#  - the mingw-w64 cross compiler (posix thread model), wine and the
#    installer's tools (wixl), installed with apt when missing (as root;
#    nothing is installed when all are there);
#  - yaml-cpp, utf8proc and googletest, taken from Debian's source packages
#    with `apt-get source` and built as static Release libraries for
#    x86_64-w64-mingw32 into build/windows-deps/prefix.
#
# Nothing but Debian's archive is reached, and only through apt. A second run
# with everything in place changes nothing and finishes in seconds: sources are
# kept under build/windows-deps/src, and each library carries a stamp of what
# it was built from (source version, options, toolchain file).
#
# CVL_WINDOWS_DEPS names another prefix; its parent then holds src/ and build/.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
prefix=${CVL_WINDOWS_DEPS:-$root/build/windows-deps/prefix}
work=$(dirname "$prefix")
srcdir=$work/src
builddir=$work/build
stampdir=$prefix/share/cvl-windows-deps
toolchain=$root/cmake/toolchain-mingw64.cmake
jobs=${CVL_JOBS:-2}

# wine64 alone runs 64-bit console programs; wine32 would pull in the i386
# architecture and is not needed. libgnutls30 gives wine's TLS (WinHTTP).
# wixl, libmsi's Python bindings and msitools build and read the installer
# (scripts/msi.sh).
packages="
g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
wine wine64 libgnutls30
cmake ninja-build dpkg-dev
wixl msitools gir1.2-libmsi-1.0 python3-gi
"
sources="yaml-cpp utf8proc googletest"

say() { echo "windows-deps: $*" >&2; }

need_root() {
  if [ "$(id -u)" -ne 0 ]; then
    say "$1 (run as root to do it)"
    exit 1
  fi
}

install_packages() {
  missing=""
  for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing="$missing $p"
    fi
  done
  [ -z "$missing" ] && return 0
  need_root "missing packages:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -o DPkg::Lock::Timeout=600
  # Without --no-install-recommends, wine64 would bring in wine32 and i386.
  # shellcheck disable=SC2086
  apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 $missing </dev/null
}

has_deb_src() {
  grep -qs '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
    || grep -qs '^Types:.*deb-src' /etc/apt/sources.list.d/*.sources
}

# Adds deb-src entries mirroring the existing Debian deb entries.
add_deb_src() {
  need_root "no deb-src entry in the apt sources"
  deb822=/etc/apt/sources.list.d/debian.sources
  if [ -f "$deb822" ]; then
    sed 's/^Types:.*/Types: deb-src/' "$deb822" >/etc/apt/sources.list.d/debian-src.sources
  elif [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb[[:space:]]/deb-src /p' /etc/apt/sources.list >/etc/apt/sources.list.d/debian-src.list
  fi
  if ! has_deb_src; then
    say "could not derive a deb-src entry from the apt sources"
    exit 1
  fi
}

sources_known() {
  apt-cache showsrc --only-source "$1" 2>/dev/null | grep -q '^Version:'
}

# Unpacks the Debian source package $1 (with Debian's patches applied) into
# $srcdir and records the directory name in $srcdir/$1.dir.
fetch_source() {
  pkg=$1
  if [ -f "$srcdir/$pkg.dir" ] && [ -d "$srcdir/$(cat "$srcdir/$pkg.dir")" ]; then
    return 0
  fi
  has_deb_src || add_deb_src
  if ! sources_known "$pkg"; then
    need_root "apt has no source index for $pkg"
    apt-get update -o DPkg::Lock::Timeout=600
  fi
  rm -rf "$srcdir/$pkg.tmp"
  mkdir -p "$srcdir/$pkg.tmp"
  # As root, apt would warn that its sandbox user cannot reach the directory.
  (cd "$srcdir/$pkg.tmp" && apt-get source -o APT::Sandbox::User=root --only-source "$pkg" </dev/null)
  dir=$(find "$srcdir/$pkg.tmp" -mindepth 1 -maxdepth 1 -type d -name "$pkg-*" | head -n 1)
  if [ -z "$dir" ]; then
    say "apt-get source $pkg left no source tree"
    exit 1
  fi
  name=$(basename "$dir")
  rm -rf "${srcdir:?}/$name"
  mv "$dir" "$srcdir/$name"
  rm -rf "$srcdir/$pkg.tmp"
  echo "$name" >"$srcdir/$pkg.dir"
}

# Builds the source tree of package $1 with the CMake options that follow.
build_library() {
  pkg=$1
  shift
  name=$(cat "$srcdir/$pkg.dir")
  key="$name $* $(sha256sum "$toolchain" | cut -d' ' -f1)"
  stamp=$stampdir/$pkg
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$key" ]; then
    return 0
  fi
  say "building $name"
  rm -rf "${builddir:?}/$pkg"
  CVL_WINDOWS_DEPS=$prefix cmake -S "$srcdir/$name" -B "$builddir/$pkg" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF \
    "$@" >"$work/$pkg.log" 2>&1 || { cat "$work/$pkg.log" >&2; exit 1; }
  cmake --build "$builddir/$pkg" -j "$jobs" >>"$work/$pkg.log" 2>&1 \
    || { tail -n 50 "$work/$pkg.log" >&2; exit 1; }
  cmake --install "$builddir/$pkg" >>"$work/$pkg.log" 2>&1 \
    || { tail -n 50 "$work/$pkg.log" >&2; exit 1; }
  mkdir -p "$stampdir"
  echo "$key" >"$stamp"
}

install_packages
mkdir -p "$srcdir" "$builddir" "$prefix"
for pkg in $sources; do
  fetch_source "$pkg"
done

build_library yaml-cpp \
  -DYAML_CPP_BUILD_TESTS=OFF -DYAML_CPP_BUILD_TOOLS=OFF -DYAML_CPP_BUILD_CONTRIB=OFF \
  -DYAML_BUILD_SHARED_LIBS=OFF
build_library utf8proc -DUTF8PROC_ENABLE_TESTING=OFF
build_library googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=ON
