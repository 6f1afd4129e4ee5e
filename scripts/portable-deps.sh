#!/bin/sh
# Prepares what the portable builds (presets portable and portable-arm64,
# cmake/toolchain-portable.cmake) need, for amd64 and arm64 or the
# architectures named as arguments:
#
#   portable-deps.sh [amd64] [arm64]
#
#  - on the host: clang 16, lld 16, compiler-rt, debootstrap and qemu's
#    user-mode emulator, installed with apt when missing;
#  - per architecture, a Debian 11 (bullseye) sysroot made with debootstrap:
#    glibc 2.31 and its headers, whose symbol versions are the floor of the
#    binary, and Debian 11's libc++ 16, linked in statically; over it the
#    headers of the libraries the program opens at run time (libcurl,
#    OpenSSL, libdbus, zlib) from the host release's -dev packages, whose
#    .so links are pointed at the sysroot's own libraries (only test
#    programs link them);
#  - yaml-cpp, utf8proc and (for arm64, whose unit tests run) GoogleTest
#    from the host release's source packages, built with that toolchain into
#    the sysroot's /usr/local.
#
# Everything is kept in $CVL_ROOT_CACHE/portable (/var/cache/cvl-cli-tests/
# portable), outside the checkout, so that every clone on this machine uses
# the one set made first. Packages come from the Debian mirror of the host's
# apt sources (CVL_DEBIAN_MIRROR overrides it), through an apt state of the
# script's own in that directory: the machine's apt sources and package
# lists are left as they are. Each part carries a stamp of what it was made
# from; a second run with everything in place changes nothing and reaches no
# network. Making anything needs root. Prints the cache directory last.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
cache=${CVL_ROOT_CACHE:-/var/cache/cvl-cli-tests}/portable
arches=${*:-amd64 arm64}
jobs=${CVL_JOBS:-2}
suite=bullseye
host_packages="clang-16 lld-16 libclang-rt-16-dev debootstrap qemu-user-static cmake ninja-build dpkg-dev"
runtime_dev="libcurl4-openssl-dev libssl-dev libdbus-1-dev zlib1g-dev"
sources="yaml-cpp utf8proc googletest"

say() { echo "portable-deps: $*" >&2; }

. "$root/scripts/debian-sources.sh"

triple_of() {
  case "$1" in
    amd64) echo x86_64-linux-gnu ;;
    arm64) echo aarch64-linux-gnu ;;
    *)
      say "no portable build for the architecture $1"
      exit 2
      ;;
  esac
}

# What debootstrap puts in each sysroot besides its minimal base: the C
# library's headers, libc++ and what the C++ runtime needs, and libcurl (with
# libssl and zlib) for the test programs and the emulator. amd64 takes
# compiler-rt from the host's clang and LLVM's libunwind; arm64 takes
# GCC 10's libgcc (the host has no compiler-rt for aarch64).
sysroot_include() {
  common=libc6-dev,libc++-16-dev,libc++abi-16-dev,libcurl4,libdbus-1-3
  case "$1" in
    amd64) echo "$common,libunwind-16-dev" ;;
    arm64) echo "$common,libgcc-10-dev" ;;
  esac
}

# debootstrap leaves absolute links (to /lib/...) that would reach the host's
# files from inside the sysroot: each becomes relative to its own directory.
relative_links() {
  find "$1/usr/lib" "$1/usr/lib64" "$1/lib" "$1/lib64" -type l 2>/dev/null | while read -r link; do
    target=$(readlink "$link")
    case "$target" in
      /*)
        ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$1$target")" "$link"
        ;;
    esac
  done
}

# The sysroot of architecture $1 in $cache/$1/sysroot.
make_sysroot() {
  arch=$1
  triple=$(triple_of "$arch")
  dir=$cache/$arch/sysroot
  include=$(sysroot_include "$arch")
  text="$suite $arch minbase include=$include headers=$runtime_dev from $host_suite, merged /usr, own loader cache"
  [ -f "$dir/.cvl-sysroot" ] && [ "$(cat "$dir/.cvl-sysroot")" = "$text" ] && return 0
  need_root "no $arch sysroot in $dir"
  prepare_private_apt
  partial=$dir.partial
  rm -rf "$partial" "$dir"
  mkdir -p "$cache/$arch"
  start=$(date +%s)
  # --foreign only downloads and unpacks the base; every package it fetched
  # is unpacked below, which is all a sysroot needs (nothing runs in it).
  debootstrap --foreign --arch="$arch" --variant=minbase --include="$include" \
    "$suite" "$partial" "$mirror" >&2
  for deb in "$partial"/var/cache/apt/archives/*.deb; do
    dpkg-deb -x "$deb" "$partial"
  done
  rm -f "$partial"/var/cache/apt/archives/*.deb
  # The headers of the libraries opened at run time, as the host release
  # has them.
  work=$(mktemp -d)
  # shellcheck disable=SC2046
  (cd "$work" && private_apt download $(for p in $runtime_dev; do echo "$p:$arch"; done) >&2)
  for deb in "$work"/*.deb; do
    dpkg-deb -x "$deb" "$partial"
  done
  rm -rf "$work"
  # /lib, /bin and /sbin merged into /usr, as Debian has them since 12: a
  # library is then found under each of its two names inside the sysroot
  # (qemu -L takes any path the sysroot lacks from the host).
  for d in bin sbin lib lib64; do
    if [ -d "$partial/$d" ] && [ ! -L "$partial/$d" ]; then
      mkdir -p "$partial/usr/$d"
      cp -a "$partial/$d/." "$partial/usr/$d/"
      rm -rf "${partial:?}/$d"
      ln -s "usr/$d" "$partial/$d"
    fi
  done
  relative_links "$partial"
  # Their .so links name the host release's files; the sysroot has its own.
  libdir=$partial/usr/lib/$triple
  for pair in libcurl.so:libcurl.so.4 libcrypto.so:libcrypto.so.1.1 libssl.so:libssl.so.1.1 \
    libdbus-1.so:libdbus-1.so.3 libz.so:libz.so.1; do
    link=${pair%%:*}
    soname=${pair#*:}
    found=$(find "$partial/usr/lib/$triple" "$partial/lib/$triple" -name "$soname" 2>/dev/null | head -n 1)
    if [ -n "$found" ]; then
      ln -sfn "$(realpath -m --relative-to="$libdir" "$found")" "$libdir/$link"
    else
      rm -f "$libdir/$link"
    fi
  done
  # The loader (also under qemu -L) reads /etc/ld.so.cache: without one in
  # the sysroot it would read the host's, and find libraries outside. An
  # empty one is none, and the loader searches the sysroot's directories.
  mkdir -p "$partial/etc"
  : >"$partial/etc/ld.so.cache"
  echo "$text" >"$partial/.cvl-sysroot"
  mv "$partial" "$dir"
  say "made the $arch sysroot $dir in $(($(date +%s) - start))s"
}

# What qemu-aarch64-static gets as its -L prefix: every path a program opens
# is looked for there first, then on the host. Only the sysroot's libraries
# (lib, usr/lib) and an empty loader cache are in it, so that the programs
# load Debian 11's libraries, and everything else they open (/proc, /tmp,
# programs they start, ...) is the host's.
make_run_root() {
  run=$cache/$1/run
  [ -L "$run/lib" ] && [ -L "$run/usr/lib" ] && [ -f "$run/etc/ld.so.cache" ] && return 0
  need_root "no emulator prefix in $run"
  rm -rf "$run"
  mkdir -p "$run/usr" "$run/etc"
  ln -s ../sysroot/usr/lib "$run/lib"
  ln -s ../../sysroot/usr/lib "$run/usr/lib"
  : >"$run/etc/ld.so.cache"
}

# Builds the source package $1 for architecture $2 with the CMake options
# that follow, into the sysroot's /usr/local.
build_library() {
  pkg=$1
  arch=$2
  shift 2
  name=$(cat "$cache/src/$pkg.dir")
  sysroot=$cache/$arch/sysroot
  toolchain=$root/cmake/toolchain-portable-$arch.cmake
  key="$name $* $(cat "$root/cmake/toolchain-portable.cmake" "$toolchain" | sha256sum | cut -d' ' -f1)"
  stamp=$sysroot/usr/local/share/cvl-portable-deps/$pkg
  already_made "$stamp" "$key" "$name for $arch" && return 0
  build=$cache/$arch/build/$pkg
  log=$cache/$arch/$pkg.log
  rm -rf "$build"
  CVL_ROOT_CACHE=$(dirname "$cache") nice cmake -S "$cache/src/$name" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr/local \
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON "$@" >"$log" 2>&1 ||
    { cat "$log" >&2; exit 1; }
  nice cmake --build "$build" -j "$jobs" >>"$log" 2>&1 || { tail -n 50 "$log" >&2; exit 1; }
  DESTDIR=$sysroot cmake --install "$build" >>"$log" 2>&1 || { tail -n 50 "$log" >&2; exit 1; }
  rm -rf "$build"
  stamp_made "$stamp" "$key" "$name for $arch"
}

for arch in $arches; do
  triple_of "$arch" >/dev/null
done
begin_run
for pkg in $sources; do
  fetch_source "$pkg"
done
for arch in $arches; do
  make_sysroot "$arch"
  build_library yaml-cpp "$arch" \
    -DYAML_CPP_BUILD_TESTS=OFF -DYAML_CPP_BUILD_TOOLS=OFF -DYAML_CPP_BUILD_CONTRIB=OFF \
    -DYAML_BUILD_SHARED_LIBS=OFF
  build_library utf8proc "$arch" -DUTF8PROC_ENABLE_TESTING=OFF
  # Unit tests are built for arm64 only (the amd64 ones are those of the
  # other presets).
  if [ "$arch" = arm64 ]; then
    build_library googletest "$arch" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  fi
done

# The emulator runs an arm64 program of the sysroot.
case " $arches " in
  *" arm64 "*)
    make_run_root arm64
    if ! qemu-aarch64-static -L "$cache/arm64/run" "$cache/arm64/sysroot/bin/true"; then
      say "qemu-aarch64-static cannot run an arm64 program here"
      exit 1
    fi
    ;;
esac
echo "$cache"
