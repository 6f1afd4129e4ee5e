#!/bin/sh
# Prints THIRD-PARTY-NOTICES, the notices of what a self-contained build
# links in: each component's name and version, its licence, the Debian
# package it was built from, and the licence's text as that package has it.
#
#   notices.sh static SOURCES MUSL_VERSION MUSL_COPYRIGHT
#   notices.sh windows SOURCES
#
# static: the static Linux binary. SOURCES is the directory of unpacked
# source packages that scripts/static-deps.sh keeps (one <package>.dir file
# naming each tree); MUSL_VERSION and MUSL_COPYRIGHT are the Debian version
# and copyright file of the musl-dev package that was linked.
#
# windows: the Windows executable. SOURCES is the directory of source trees
# that scripts/windows-deps.sh keeps; the mingw-w64 runtime, GCC's runtime
# libraries and zlib are this machine's mingw packages, named with the
# version dpkg has installed and the copyright file Debian gives them.
set -eu

usage() {
  echo "usage: notices.sh static SOURCES MUSL_VERSION MUSL_COPYRIGHT" >&2
  echo "       notices.sh windows SOURCES" >&2
  exit 2
}
build=${1:-}
case "$build:$#" in
  static:4 | windows:2) ;;
  *) usage ;;
esac
sources=$2

tree() { echo "$sources/$(cat "$sources/$1.dir")"; }

# The upstream part of a Debian version: without the epoch, the Debian
# revision and the repacking suffix.
upstream() {
  echo "$1" | sed -e 's/^[0-9]*://' -e 's/-[^-]*$//' -e 's/[+.]dfsg.*$//'
}

separator() {
  echo "------------------------------------------------------------------------"
  echo
}

# component <name> <source package> <SPDX licence> <licence file, in the tree>
component() {
  dir=$(tree "$2")
  version=$(dpkg-parsechangelog -l "$dir/debian/changelog" -S Version)
  echo "$1 $(upstream "$version")"
  echo "Licence: $3"
  echo "Built from Debian's source package $2 $version"
  echo
  cat "$dir/$4"
  echo
  separator
}

# binary_component <name> <licence> <Debian version> <copyright file>
#   <package>...: a component that comes built in Debian's binary packages
#   (of that version), with their copyright file.
binary_component() {
  name=$1 licence=$2 version=$3 copyright=$4
  shift 4
  if [ "$#" -eq 1 ]; then
    packages="package $1"
  else
    packages="packages $(echo "$*" | sed 's/ \([^ ]*\)$/ and \1/')"
  fi
  echo "$name $(upstream "$version")"
  echo "Licence: $licence"
  echo "Built from Debian's $packages $version"
  echo
  cat "$copyright"
  echo
  separator
}

# installed <package>: the version of an installed package.
installed() { dpkg-query -W -f='${Version}' "$1"; }

# header <what is linked>
header() {
  echo "cvl-cli's $1 is linked with the following components. Each is"
  echo "named with its version and licence, followed by its licence's text."
  echo
  separator
}

if [ "$build" = static ]; then
  header "static binary"
  binary_component musl MIT "$3" "$4" musl-dev
  component "LLVM libc++, libc++abi and libunwind" llvm-toolchain-16 "Apache-2.0 WITH LLVM-exception" \
    libcxx/LICENSE.TXT
  component "LLVM compiler-rt builtins" llvm-toolchain-16 "Apache-2.0 WITH LLVM-exception" compiler-rt/LICENSE.TXT
  component OpenSSL openssl Apache-2.0 LICENSE.txt
  component curl curl curl COPYING
  component zlib zlib Zlib LICENSE
  component D-Bus dbus "AFL-2.1 OR GPL-2.0-or-later" COPYING
  component yaml-cpp yaml-cpp MIT LICENSE
  component utf8proc utf8proc "MIT AND Unicode-DFS-2015" LICENSE.md
  exit 0
fi

# With -static, mingw-w64's start-up code, its C library parts and
# winpthreads go into the executable, and so do libgcc, libstdc++ and the
# stack protector's libssp (the hardening flags); zlib is Debian's build of
# it for mingw-w64.
mingw=$(installed mingw-w64-x86-64-dev)
gcc=$(installed gcc-mingw-w64-x86-64-posix)
zlib=$(installed libz-mingw-w64-dev)
header "Windows executable"
binary_component "mingw-w64 runtime: CRT and winpthreads" \
  "ZPL-2.1 (the CRT), MIT (winpthreads); parts in the public domain or under the licences the text names" \
  "$mingw" /usr/share/doc/mingw-w64-x86-64-dev/copyright mingw-w64-x86-64-dev
binary_component "GCC runtime libraries: libgcc, libstdc++ and libssp" "GPL-3.0-or-later WITH GCC-exception-3.1" \
  "$gcc" /usr/share/doc/gcc-mingw-w64-x86-64-posix/copyright gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix
component OpenSSL openssl Apache-2.0 LICENSE.txt
component curl curl curl COPYING
binary_component zlib Zlib "$zlib" /usr/share/doc/libz-mingw-w64-dev/copyright libz-mingw-w64-dev
component yaml-cpp yaml-cpp MIT LICENSE
component utf8proc utf8proc "MIT AND Unicode-DFS-2015" LICENSE.md
