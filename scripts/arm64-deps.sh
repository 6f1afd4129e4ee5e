#!/bin/sh
# Installs what cross-building cvl-cli for arm64 (aarch64) and running its
# tests under emulation needs, beside the amd64 build packages of setup.sh:
# Debian's cross toolchain, qemu's user-mode emulator and the arm64
# development packages. Only what is missing is installed; when everything is
# there the script changes nothing and reaches no network.
#
# The arm64 programs run through qemu-aarch64-static named explicitly, with
# the arm64 C library of libc6:arm64 (see cmake/toolchain-aarch64.cmake), so
# no binfmt_misc registration is needed.
#
# libyaml-cpp-dev is not Multi-Arch: same, so its arm64 package can't be
# installed beside the amd64 one. The build only needs its static archive
# (the headers are the same on every architecture), so the archive is taken
# from the arm64 package into /usr/local/lib/aarch64-linux-gnu, where the
# cross build finds it.
set -eu

host_packages="crossbuild-essential-arm64 qemu-user-static"
arm64_packages="libc6 libutf8proc-dev libcurl4-openssl-dev libssl-dev libsystemd-dev zlib1g-dev libgtest-dev"
yaml_dir=/usr/local/lib/aarch64-linux-gnu
yaml_stamp=$yaml_dir/libyaml-cpp.a.version

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

need_root() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "arm64-deps: $1 (run as root)" >&2
    exit 1
  fi
}

# The version of the amd64 yaml-cpp headers the arm64 archive must match.
yaml_version=$(dpkg-query -W -f='${Version}' libyaml-cpp-dev 2>/dev/null || true)
if [ -z "$yaml_version" ]; then
  echo "arm64-deps: libyaml-cpp-dev is not installed (run scripts/setup.sh first)" >&2
  exit 1
fi

missing=""
for p in $host_packages; do
  installed "$p" || missing="$missing $p"
done
for p in $arm64_packages; do
  installed "$p:arm64" || missing="$missing $p:arm64"
done
yaml_missing=""
if [ ! -f "$yaml_dir/libyaml-cpp.a" ] || [ "$(cat "$yaml_stamp" 2>/dev/null)" != "$yaml_version" ]; then
  yaml_missing=yes
fi

if [ -z "$missing" ] && [ -z "$yaml_missing" ]; then
  echo "arm64-deps: everything is installed"
else
  need_root "missing:$missing${yaml_missing:+ libyaml-cpp.a (arm64)}"
  export DEBIAN_FRONTEND=noninteractive
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    dpkg --add-architecture arm64
  fi
  apt-get update -o DPkg::Lock::Timeout=600
  if [ -n "$missing" ]; then
    # The arm64 -dev packages must be the very versions of the amd64 ones
    # (Multi-Arch: same); apt refuses the install otherwise.
    # shellcheck disable=SC2086
    apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 $missing </dev/null
  fi
  if [ -n "$yaml_missing" ]; then
    work=$(mktemp -d)
    chmod 755 "$work"
    trap 'rm -rf "$work"' EXIT
    (cd "$work" && apt-get download "libyaml-cpp-dev:arm64=$yaml_version")
    dpkg-deb -x "$work"/libyaml-cpp-dev_*_arm64.deb "$work/root"
    mkdir -p "$yaml_dir"
    install -m 644 "$work/root/usr/lib/aarch64-linux-gnu/libyaml-cpp.a" "$yaml_dir/libyaml-cpp.a"
    echo "$yaml_version" >"$yaml_stamp"
  fi
fi

# The emulator runs an arm64 program: the loader of the arm64 C library.
if ! qemu-aarch64-static -L / /lib/ld-linux-aarch64.so.1 --version >/dev/null; then
  echo "arm64-deps: qemu-aarch64-static cannot run an arm64 program here" >&2
  exit 1
fi
