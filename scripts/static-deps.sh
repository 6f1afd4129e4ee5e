#!/bin/sh
# Prepares what the static builds (presets static and static-arm64,
# cmake/toolchain-static.cmake) need, for amd64 and arm64 or the
# architectures named as arguments:
#
#   static-deps.sh [amd64] [arm64]
#
#  - on the host: clang 16, lld 16, compiler-rt, musl's amd64 files and
#    qemu's user-mode emulator, installed with apt when missing;
#  - per architecture, a sysroot holding Debian 12's musl (amd64: the host's
#    musl-dev; arm64: musl-dev of arm64, unpacked) and the kernel's headers
#    (linux-libc-dev), flat in its usr/include and usr/lib;
#  - for arm64, a resource directory for clang with compiler-rt's builtins
#    and crtbegin/crtend for aarch64 (the host's compiler-rt is amd64's
#    only), built from LLVM 16's source;
#  - libunwind, libc++abi and libc++, static, from the same source
#    (llvm-toolchain-16), into the sysroot's /usr;
#  - the libraries linked into the program, static and trimmed to what it
#    uses, from the host release's source packages, into the sysroot's
#    /usr/local: zlib, OpenSSL (libcrypto, and libssl for a TLS client),
#    curl (http and https), libdbus-1, yaml-cpp and utf8proc. libdbus-1's
#    configure wants expat, which is built beside the sysroot for that alone
#    and never linked.
#
# Everything is kept in $CVL_ROOT_CACHE/static (/var/cache/cvl-cli-tests/
# static), outside the checkout, so that every clone on this machine uses the
# one set made first. Packages come from the Debian mirror of the host's apt
# sources (CVL_DEBIAN_MIRROR overrides it), through an apt state of the
# script's own in that directory: the machine's apt sources, package lists
# and dpkg architectures are left as they are. Each part carries a stamp of
# what it was made from; a second run with everything in place changes
# nothing and reaches no network. Making anything needs root. Prints the
# cache directory last.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
cache=${CVL_ROOT_CACHE:-/var/cache/cvl-cli-tests}/static
arches=${*:-amd64 arm64}
jobs=${CVL_JOBS:-2}
host_packages="clang-16 lld-16 libclang-rt-16-dev musl-dev qemu-user-static cmake ninja-build dpkg-dev
  binutils make perl pkg-config xz-utils patch autoconf automake libtool"
sources="llvm-toolchain-16 zlib openssl curl expat dbus yaml-cpp utf8proc"
llvm=/usr/lib/llvm-16

# The libraries' builds (not the program's) may not see these: clang adds
# LIBRARY_PATH's directories to every link, and exported compiler flags
# would reach every configure that follows.
unset LIBRARY_PATH CFLAGS CXXFLAGS CPPFLAGS LDFLAGS LIBS CC CXX PKG_CONFIG_PATH PKG_CONFIG_LIBDIR \
  PKG_CONFIG_SYSROOT_DIR 2>/dev/null || true

say() { echo "static-deps: $*" >&2; }

. "$root/scripts/debian-sources.sh"
. "$root/scripts/library-options.sh"

triple_of() {
  case "$1" in
    amd64) echo x86_64-linux-musl ;;
    arm64) echo aarch64-linux-musl ;;
    *)
      say "no static build for the architecture $1"
      exit 2
      ;;
  esac
}

# Debian's name of the architecture's directories (linux-libc-dev's asm).
gnu_triple_of() {
  case "$1" in
    amd64) echo x86_64-linux-gnu ;;
    arm64) echo aarch64-linux-gnu ;;
  esac
}

# LLVM's source is large (some 1.5 GB unpacked): only the runtimes' parts
# are taken from its upstream tarball, with those of Debian's patches that
# touch nothing else.
llvm_parts="cmake llvm/cmake llvm/utils/llvm-lit runtimes compiler-rt libunwind libcxxabi libcxx"
fetch_llvm_source() {
  pkg="llvm-toolchain-16"
  if [ -f "$cache/src/$pkg.dir" ] && [ -d "$cache/src/$(cat "$cache/src/$pkg.dir")" ]; then
    return 0
  fi
  download_source "$pkg"
  tmp=$cache/src/$pkg.tmp
  orig=$(find "$tmp" -maxdepth 1 -name "${pkg}_*.orig.tar.*" | head -n 1)
  debian=$(find "$tmp" -maxdepth 1 -name "${pkg}_*.debian.tar.*" | head -n 1)
  if [ -z "$orig" ] || [ -z "$debian" ]; then
    say "the source package $pkg has no upstream or Debian tarball"
    exit 1
  fi
  mkdir -p "$tmp/tree"
  top=$(tar -tf "$orig" | head -n 1 | cut -d/ -f1)
  # shellcheck disable=SC2046
  tar -xf "$orig" -C "$tmp/tree" $(for p in $llvm_parts; do echo "$top/$p"; done)
  tar -xf "$debian" -C "$tmp/tree/$top"
  # Debian's patches in their order, each one whose files all lie in the
  # parts taken.
  applied=0
  while read -r patch _; do
    case "$patch" in "" | "#"*) continue ;; esac
    file=$tmp/tree/$top/debian/patches/$patch
    inside=yes
    for f in $(sed -n 's|^+++ [^/]*/\([^[:space:]]*\).*|\1|p' "$file"); do
      ok=no
      for p in $llvm_parts; do
        case "$f" in "$p"/*) ok=yes ;; esac
      done
      [ "$ok" = yes ] || inside=no
    done
    if [ "$inside" = yes ] && (cd "$tmp/tree/$top" && patch -s -p1 -N --dry-run <"$file" >/dev/null 2>&1); then
      (cd "$tmp/tree/$top" && patch -s -p1 -N <"$file" >&2)
      applied=$((applied + 1))
    fi
  done <"$tmp/tree/$top/debian/patches/series"
  say "applied $applied of Debian's patches to the runtimes of $top"
  version=$(source_version "$pkg")
  version=${version#*:}
  name=$pkg-${version%%-*}
  rm -rf "${cache:?}/src/$name"
  mv "$tmp/tree/$top" "$cache/src/$name"
  rm -rf "$tmp"
  echo "$name" >"$cache/src/$pkg.dir"
}

# Unpacks the binary packages named after $1 (with their architecture) into
# the directory $1.
unpack_packages() {
  into=$1
  shift
  debs=$(mktemp -d)
  (cd "$debs" && private_apt download "$@" >&2)
  for deb in "$debs"/*.deb; do
    dpkg-deb -x "$deb" "$into"
  done
  rm -rf "$debs"
}

# The sysroot of architecture $1 in $cache/$1/sysroot: musl's headers and
# static libraries, and the kernel's headers (libc++ wants linux/futex.h),
# flat in usr/include and usr/lib. musl's shared libc.so is left out, so
# that nothing can link against it. musl-dev's version and copyright file
# are kept in usr/share/doc/musl-dev, for the notices of the binary
# (scripts/notices.sh).
make_sysroot() {
  arch=$1
  triple=$(triple_of "$arch")
  gnu=$(gnu_triple_of "$arch")
  dir=$cache/$arch/sysroot
  if [ "$arch" = amd64 ]; then
    musl="host musl-dev $(dpkg-query -W -f='${Version}' musl-dev)"
  else
    prepare_private_apt
    musl="musl-dev:arm64 $(private_apt -qq --print-uris download musl-dev:arm64 2>/dev/null | awk '{print $2}')"
  fi
  text="$musl $(kernel_headers_text "$arch"), flat, musl-dev's copyright"
  [ -f "$dir/.cvl-sysroot" ] && [ "$(cat "$dir/.cvl-sysroot")" = "$text" ] && return 0
  need_root "no $arch sysroot in $dir"
  prepare_private_apt
  start=$(date +%s)
  partial=$dir.partial
  rm -rf "$partial" "$dir"
  doc=$partial/usr/share/doc/musl-dev
  mkdir -p "$partial/usr/include" "$partial/usr/lib" "$doc"
  work=$(mktemp -d)
  if [ "$arch" = amd64 ]; then
    from=""
    dpkg-query -W -f='${Version}\n' musl-dev >"$doc/version"
  else
    unpack_packages "$work" musl-dev:arm64 musl:arm64
    from=$work
    # The version from the package's file name (an epoch's colon is %3a).
    file=${musl##* }
    file=${file#musl-dev_}
    echo "${file%_arm64.deb}" | sed 's/%3a/:/' >"$doc/version"
  fi
  cp -a "$from/usr/include/$triple/." "$partial/usr/include/"
  for f in "$from/usr/lib/$triple"/*.o "$from/usr/lib/$triple"/*.a; do
    cp -a "$f" "$partial/usr/lib/"
  done
  cp "$from/usr/share/doc/musl-dev/copyright" "$doc/copyright"
  rm -rf "$work"
  work=$(mktemp -d)
  unpack_packages "$work" "linux-libc-dev:$arch"
  for d in "$work"/usr/include/*; do
    case "$(basename "$d")" in *-linux-gnu*) continue ;; esac
    cp -a "$d" "$partial/usr/include/"
  done
  cp -a "$work/usr/include/$gnu/asm" "$partial/usr/include/asm"
  rm -rf "$work"
  echo "$text" >"$partial/.cvl-sysroot"
  mv "$partial" "$dir"
  say "made the $arch sysroot $dir in $(($(date +%s) - start))s"
}

# The kernel headers' package as the private apt would fetch it.
kernel_headers_text() {
  prepare_private_apt
  echo "linux-libc-dev:$1 $(private_apt -qq --print-uris download "linux-libc-dev:$1" 2>/dev/null | awk '{print $2}')"
}

# Flags of every compile and link of the toolchain for architecture $1:
# musl's sysroot and nothing of the host's GCC, compiler-rt and LLVM's
# libunwind, lld 16 by its path, position-independent code in sections of
# its own (for --gc-sections), and the cache's paths mapped out of __FILE__
# and debug information. cmake/toolchain-static.cmake gives the program's
# build the same.
toolchain_flags() {
  arch=$1
  sysroot=$cache/$arch/sysroot
  flags="--target=$(triple_of "$arch") --sysroot=$sysroot --gcc-toolchain=$sysroot/usr"
  flags="$flags --rtlib=compiler-rt --unwindlib=libunwind --ld-path=/usr/bin/ld.lld-16"
  if [ "$arch" = arm64 ]; then
    flags="$flags -resource-dir=$cache/$arch/resource"
  fi
  flags="$flags -fPIC -ffunction-sections -fdata-sections -fstack-protector-strong"
  flags="$flags -ffile-prefix-map=$sysroot/=/ -ffile-prefix-map=$cache/src/= -ffile-prefix-map=$cache/$arch/build/="
  echo "$flags -Wno-unused-command-line-argument"
}

# The C compiler of the libraries' own build systems, cvl-musl-cc in
# $cache/$1/bin: clang 16 with the toolchain's flags, linking static-pie
# programs. It is called by its name, on PATH, so that OpenSSL's record of
# its compiler (OpenSSL_version) names no path of this machine.
write_compiler() {
  arch=$1
  mkdir -p "$cache/$arch/bin"
  cc=$cache/$arch/bin/cvl-musl-cc
  text="#!/bin/sh
unset LIBRARY_PATH
exec /usr/bin/clang-16 $(toolchain_flags "$arch") -static-pie \"\$@\""
  [ -f "$cc" ] && [ "$(cat "$cc")" = "$text" ] && return 0
  echo "$text" >"$cc"
  chmod 755 "$cc"
}

# aarch64's compiler-rt builtins and crtbegin/crtend, for which the host
# has no package, in a resource directory of their own beside clang's
# headers: $cache/arm64/resource.
build_builtins() {
  arch=$1
  name=$(cat "$cache/src/llvm-toolchain-16.dir")
  res=$cache/$arch/resource
  sysroot=$cache/$arch/sysroot
  key="$name builtins crt $(cat "$sysroot/.cvl-sysroot")"
  already_made "$res/.cvl-stamp" "$key" "compiler-rt's builtins of $name for $arch" && return 0
  build=$cache/$arch/build/compiler-rt
  log=$cache/$arch/compiler-rt.log
  rm -rf "$build" "$res"
  mkdir -p "$res/lib"
  ln -s "$("$llvm/bin/clang" -print-resource-dir)/include" "$res/include"
  flags="--sysroot=$sysroot --gcc-toolchain=$sysroot/usr -ffile-prefix-map=$cache/src/$name/=llvm/"
  env -u LIBRARY_PATH nice cmake -S "$cache/src/$name/compiler-rt" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=aarch64 \
    -DCMAKE_C_COMPILER=/usr/bin/clang-16 -DCMAKE_CXX_COMPILER=/usr/bin/clang++-16 \
    -DCMAKE_ASM_COMPILER=/usr/bin/clang-16 -DCMAKE_AR=/usr/bin/ar -DCMAKE_RANLIB=/usr/bin/ranlib \
    -DCMAKE_C_COMPILER_TARGET=aarch64-linux-musl -DCMAKE_CXX_COMPILER_TARGET=aarch64-linux-musl \
    -DCMAKE_ASM_COMPILER_TARGET=aarch64-linux-musl -DCMAKE_SYSROOT="$sysroot" \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_ASM_FLAGS="$flags" \
    -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY \
    -DLLVM_CMAKE_DIR="$cache/src/$name/llvm/cmake/modules" \
    -DCOMPILER_RT_DEFAULT_TARGET_ONLY=ON -DCOMPILER_RT_BUILD_BUILTINS=ON -DCOMPILER_RT_BUILD_CRT=ON \
    -DCOMPILER_RT_BUILD_SANITIZERS=OFF -DCOMPILER_RT_BUILD_XRAY=OFF -DCOMPILER_RT_BUILD_LIBFUZZER=OFF \
    -DCOMPILER_RT_BUILD_PROFILE=OFF -DCOMPILER_RT_BUILD_MEMPROF=OFF -DCOMPILER_RT_BUILD_ORC=OFF \
    -DCOMPILER_RT_BUILD_GWP_ASAN=OFF -DCOMPILER_RT_INCLUDE_TESTS=OFF \
    -DLLVM_ENABLE_PER_TARGET_RUNTIME_DIR=OFF -DCMAKE_INSTALL_PREFIX="$res" >"$log" 2>&1 ||
    { tail -n 50 "$log" >&2; exit 1; }
  nice cmake --build "$build" -j "$jobs" >>"$log" 2>&1 || { tail -n 50 "$log" >&2; exit 1; }
  cmake --install "$build" >>"$log" 2>&1 || { tail -n 50 "$log" >&2; exit 1; }
  rm -rf "$build"
  stamp_made "$res/.cvl-stamp" "$key" "compiler-rt's builtins of $name for $arch"
}

# libunwind, libc++abi and libc++ for architecture $1, static, into the
# sysroot's /usr (headers in usr/include/c++/v1). libc++.a holds libc++abi
# and libunwind, so that -stdlib=libc++ alone links the whole C++ runtime.
build_runtimes() {
  arch=$1
  name=$(cat "$cache/src/llvm-toolchain-16.dir")
  sysroot=$cache/$arch/sysroot
  processor=$(triple_of "$arch" | cut -d- -f1)
  options="-DLLVM_ENABLE_RUNTIMES=libunwind;libcxxabi;libcxx -DLIBCXX_HAS_MUSL_LIBC=ON
    -DLIBUNWIND_ENABLE_SHARED=OFF -DLIBCXXABI_ENABLE_SHARED=OFF -DLIBCXX_ENABLE_SHARED=OFF
    -DLIBUNWIND_USE_COMPILER_RT=ON -DLIBCXXABI_USE_COMPILER_RT=ON -DLIBCXX_USE_COMPILER_RT=ON
    -DLIBCXXABI_USE_LLVM_UNWINDER=ON -DLIBCXXABI_ENABLE_STATIC_UNWINDER=ON
    -DLIBCXX_ENABLE_STATIC_ABI_LIBRARY=ON -DLIBCXX_INCLUDE_BENCHMARKS=OFF -DLIBCXX_INCLUDE_TESTS=OFF
    -DLIBCXXABI_INCLUDE_TESTS=OFF -DLIBUNWIND_INCLUDE_TESTS=OFF -DLLVM_INCLUDE_TESTS=OFF
    -DLLVM_INCLUDE_DOCS=OFF -DLLVM_ENABLE_PER_TARGET_RUNTIME_DIR=OFF"
  flags=$(toolchain_flags "$arch")
  key="$name $options $flags $(cat "$cache/$arch/resource/.cvl-stamp" 2>/dev/null) $(cat "$sysroot/.cvl-sysroot")"
  stamp=$sysroot/usr/share/cvl-static-deps/runtimes
  already_made "$stamp" "$key" "libunwind, libc++abi and libc++ of $name for $arch" && return 0
  build=$cache/$arch/build/runtimes
  log=$cache/$arch/runtimes.log
  rm -rf "$build"
  system=""
  [ "$arch" = amd64 ] || system="-DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=$processor"
  # The runtimes' own checks link before there is a C++ library: none is
  # asked for, nor an unwinder.
  # shellcheck disable=SC2086
  env -u LIBRARY_PATH nice cmake -S "$cache/src/$name/runtimes" -B "$build" -G Ninja $system \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_C_COMPILER=/usr/bin/clang-16 -DCMAKE_CXX_COMPILER=/usr/bin/clang++-16 \
    -DCMAKE_ASM_COMPILER=/usr/bin/clang-16 -DCMAKE_AR=/usr/bin/ar -DCMAKE_RANLIB=/usr/bin/ranlib \
    -DCMAKE_SYSROOT="$sysroot" -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_ASM_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-nostdlib++ --unwindlib=none -static-pie" \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON $options >"$log" 2>&1 ||
    { tail -n 50 "$log" >&2; exit 1; }
  nice cmake --build "$build" -j "$jobs" >>"$log" 2>&1 || { tail -n 50 "$log" >&2; exit 1; }
  DESTDIR=$sysroot cmake --install "$build" >>"$log" 2>&1 || { tail -n 50 "$log" >&2; exit 1; }
  rm -rf "$build"
  stamp_made "$stamp" "$key" "libunwind, libc++abi and libc++ of $name for $arch"
}

# What every library of architecture $1 is built on: the sysroot, the
# runtimes, the compiler.
base_key() {
  sysroot=$cache/$1/sysroot
  cat "$sysroot/.cvl-sysroot" "$sysroot/usr/share/cvl-static-deps/runtimes" "$cache/$1/bin/cvl-musl-cc" |
    sha256sum | cut -d' ' -f1
}

# Builds the source package $1 for architecture $2 in a copy of its source
# tree (these build in place, and each architecture needs its own): the
# shell commands $3 run there, stopping at the first that fails, with
# cvl-musl-cc on PATH, the sysroot's libraries visible to pkg-config, and
# these variables set: host (the target's triple), jobs, options ($4),
# DESTDIR (the sysroot; every install names it, as some makefiles set
# their own), cache and arch.
build_in_tree() {
  pkg=$1
  arch=$2
  commands=$3
  options=$4
  name=$(cat "$cache/src/$pkg.dir")
  sysroot=$cache/$arch/sysroot
  key="$name $options $(echo "$commands" | sha256sum | cut -d' ' -f1) $(base_key "$arch")"
  stamp=$sysroot/usr/local/share/cvl-static-deps/$pkg
  already_made "$stamp" "$key" "$name for $arch" && return 0
  build=$cache/$arch/build/$name
  log=$cache/$arch/$pkg.log
  rm -rf "$build"
  mkdir -p "$cache/$arch/build"
  cp -a "$cache/src/$name" "$build"
  (
    cd "$build"
    PATH=$cache/$arch/bin:$PATH
    PKG_CONFIG_LIBDIR=$sysroot/usr/local/lib/pkgconfig
    PKG_CONFIG_SYSROOT_DIR=$sysroot
    DESTDIR=$sysroot
    host=$(triple_of "$arch")
    export PATH PKG_CONFIG_LIBDIR PKG_CONFIG_SYSROOT_DIR DESTDIR host jobs options cache arch
    exec sh -e -x -c "$commands"
  ) >"$log" 2>&1 || { tail -n 60 "$log" >&2; exit 1; }
  rm -rf "$build"
  stamp_made "$stamp" "$key" "$name for $arch"
}

# Builds the source package $1 for architecture $2 with CMake, the static
# toolchain and the CMake options that follow, into the sysroot's
# /usr/local.
build_cmake_library() {
  pkg=$1
  arch=$2
  shift 2
  name=$(cat "$cache/src/$pkg.dir")
  sysroot=$cache/$arch/sysroot
  toolchain=$root/cmake/toolchain-static-$arch.cmake
  key="$name $* $(cat "$root/cmake/toolchain-static.cmake" "$toolchain" | sha256sum | cut -d' ' -f1) $(base_key "$arch")"
  stamp=$sysroot/usr/local/share/cvl-static-deps/$pkg
  already_made "$stamp" "$key" "$name for $arch" && return 0
  build=$cache/$arch/build/$pkg
  log=$cache/$arch/$pkg.log
  rm -rf "$build"
  # The source's path, mapped out of __FILE__, in the environment of this
  # configure alone: CMake adds it to the toolchain's flags.
  CVL_ROOT_CACHE=$(dirname "$cache") CFLAGS="-ffile-prefix-map=$cache/src/$name/=$name/" \
    CXXFLAGS="-ffile-prefix-map=$cache/src/$name/=$name/" nice cmake -S "$cache/src/$name" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr/local \
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON "$@" >"$log" 2>&1 ||
    { cat "$log" >&2; exit 1; }
  nice cmake --build "$build" -j "$jobs" >>"$log" 2>&1 || { tail -n 50 "$log" >&2; exit 1; }
  DESTDIR=$sysroot cmake --install "$build" >>"$log" 2>&1 || { tail -n 50 "$log" >&2; exit 1; }
  rm -rf "$build"
  stamp_made "$stamp" "$key" "$name for $arch"
}

# The libraries' configurations. Each builds static archives only, without
# debug information, and installs headers, archives and pkg-config files.

zlib_commands='CC=cvl-musl-cc CFLAGS=-O2 AR=ar RANLIB=ranlib ./configure --static --prefix=/usr/local
nice make -j "$jobs" libz.a
make install DESTDIR="$DESTDIR"'

# OpenSSL trimmed as every build trims it (scripts/library-options.sh).
# OPENSSLDIR, where OpenSSL looks for openssl.cnf and its default
# certificates, is a directory that no system has: a host's openssl.cnf,
# which may load modules this build cannot, is never read (the
# configuration is not loaded by default either), and the program finds the
# CA certificates itself (SSL_CERT_FILE and SSL_CERT_DIR, then the usual
# places).
openssl_options="$openssl_trimming
  --prefix=/usr/local --libdir=lib --openssldir=/nonexistent/cvl-cli/openssl"
openssl_commands='case "$host" in x86_64-*) target=linux-x86_64 ;; aarch64-*) target=linux-aarch64 ;; esac
./Configure "$target" $options CC=cvl-musl-cc AR=ar RANLIB=ranlib
nice make -j "$jobs" build_libs
make install_dev DESTDIR="$DESTDIR"'

# libcurl trimmed as every build trims it (scripts/library-options.sh),
# with no built-in CA bundle or path (see OpenSSL above).
curl_options="$curl_trimming --prefix=/usr/local"
curl_commands='env CC=cvl-musl-cc CFLAGS=-O2 AR=ar RANLIB=ranlib ./configure --host="$host" --build="$(dpkg-architecture -qDEB_BUILD_GNU_TYPE)" $options
nice make -j "$jobs" -C lib
make -C lib install DESTDIR="$DESTDIR"
make -C include install DESTDIR="$DESTDIR"
make install-pkgconfigDATA install-binSCRIPTS DESTDIR="$DESTDIR"'

# expat, for libdbus-1's configure only: built beside the sysroot. Debian's
# source has no configure script (and its CMake files fail with it): its
# own buildconf.sh makes one.
expat_commands='cd expat && ./buildconf.sh
env CC=cvl-musl-cc CFLAGS=-O2 AR=ar RANLIB=ranlib ./configure --host="$host" --build="$(dpkg-architecture -qDEB_BUILD_GNU_TYPE)" --prefix=/usr/local --disable-shared --enable-static --without-docbook --without-examples --without-tests --without-xmlwf
nice make -j "$jobs" -C lib
make -C lib install DESTDIR="$cache/$arch/expat"
make install-pkgconfigDATA DESTDIR="$cache/$arch/expat"'

# libdbus-1 alone (no bus daemon nor tools), with the paths of a usual
# system: the system bus at /var/run/dbus/system_bus_socket, the machine id
# in /var/lib/dbus or /etc. No X11 autolaunch, systemd, SELinux or audit.
dbus_options="--prefix=/usr/local --sysconfdir=/etc --localstatedir=/var --runstatedir=/run
  --disable-shared --enable-static --with-pic --disable-tests --disable-embedded-tests
  --disable-modular-tests --disable-installed-tests --disable-asserts --disable-verbose-mode
  --disable-systemd --disable-user-session --disable-selinux --disable-apparmor --disable-libaudit
  --disable-inotify --disable-kqueue --disable-launchd --without-x --disable-x11-autolaunch
  --disable-doxygen-docs --disable-xml-docs --disable-ducktype-docs"
dbus_commands='expat=$cache/$arch/expat/usr/local
env CC=cvl-musl-cc CFLAGS=-O2 AR=ar RANLIB=ranlib EXPAT_CFLAGS="-I$expat/include" EXPAT_LIBS="-L$expat/lib -lexpat" ./configure --host="$host" --build="$(dpkg-architecture -qDEB_BUILD_GNU_TYPE)" $options
nice make -j "$jobs" -C dbus libdbus-1.la
make -C dbus install-libLTLIBRARIES install-dbusincludeHEADERS install-nodist_dbusarchincludeHEADERS DESTDIR="$DESTDIR"
make install-pkgconfigDATA DESTDIR="$DESTDIR"'

for arch in $arches; do
  triple_of "$arch" >/dev/null
done
begin_run
fetch_llvm_source
for pkg in $sources; do
  [ "$pkg" = llvm-toolchain-16 ] || fetch_source "$pkg"
done
for arch in $arches; do
  make_sysroot "$arch"
  [ "$arch" = arm64 ] && build_builtins "$arch"
  build_runtimes "$arch"
  write_compiler "$arch"
  build_in_tree zlib "$arch" "$zlib_commands" "static"
  build_in_tree openssl "$arch" "$openssl_commands" "$openssl_options"
  build_in_tree curl "$arch" "$curl_commands" "$curl_options"
  build_in_tree expat "$arch" "$expat_commands" ""
  build_in_tree dbus "$arch" "$dbus_commands" "$dbus_options"
  build_cmake_library yaml-cpp "$arch" \
    -DYAML_CPP_BUILD_TESTS=OFF -DYAML_CPP_BUILD_TOOLS=OFF -DYAML_CPP_BUILD_CONTRIB=OFF \
    -DYAML_BUILD_SHARED_LIBS=OFF
  build_cmake_library utf8proc "$arch" -DUTF8PROC_ENABLE_TESTING=OFF
done
echo "$cache"
