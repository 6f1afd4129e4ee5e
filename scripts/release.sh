#!/bin/sh
# Builds the Linux release of cvl-cli and packs it:
#
#   release.sh [build|package|all]        (default: all)
#
# build    the portable binaries, amd64 (preset portable) and arm64 (preset
#          portable-arm64), built with clang against a Debian 11 sysroot that
#          scripts/portable-deps.sh makes (which needs root the first time).
# package  from those build trees, into build/release-artifacts (or
#          CVL_RELEASE_DIR): for each architecture
#            cvl-cli-<version>-linux-<arch>.tar.gz  one top directory
#                cvl-cli-<version>-linux-<arch>/ with the stripped binary,
#                the manual page, completions/ for bash, zsh and fish,
#                README.md, LICENSE and copyright
#            cvl-cli_<version>_<arch>.deb          the Debian package
#            cvl-cli-<version>-1.<x86_64|aarch64>.rpm
#                the RPM package (scripts/rpm.sh), made from the archive's
#                directory
#          the Windows zip and installer (scripts/windows-zip.sh,
#          scripts/msi.sh: cvl-cli-<version>-windows-amd64.zip and .msi,
#          when there is a Windows build in build/windows or
#          CVL_WINDOWS_BUILD), and SHA256SUMS over all of them.
#
# CVL_RELEASE_ARCHES names the architectures ("amd64 arm64" by default).
# The same commit gives the same bytes: every time stamp is SOURCE_DATE_EPOCH
# (by default the time of the last commit), archive entries are sorted and
# owned by 0:0 with normalised modes, and gzip stores no name or time.
set -eu
# cpack writes the members of a .deb with the modes its files got.
umask 022
cd "$(dirname "$0")/.."
root=$(pwd)

step=${1:-all}
case "$step" in
  build | package | all) ;;
  *)
    echo "usage: release.sh [build|package|all]" >&2
    exit 2
    ;;
esac

arches=${CVL_RELEASE_ARCHES:-amd64 arm64}
out=${CVL_RELEASE_DIR:-$root/build/release-artifacts}
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
fi
export SOURCE_DATE_EPOCH

say() { echo "release: $*" >&2; }

preset_of() {
  case "$1" in
    amd64) echo portable ;;
    arm64) echo portable-arm64 ;;
    *)
      say "no build for the architecture $1"
      exit 2
      ;;
  esac
}

build() {
  for arch in $arches; do
    preset=$(preset_of "$arch")
    ./scripts/portable-deps.sh "$arch" >/dev/null
    cmake --preset "$preset"
    cmake --build --preset "$preset" --target cvl-cli cvl-cli-data
  done
}

# pack <directory> <top> <archive>: <top>, a directory in <directory>, as a
# gzip-compressed tar file that depends on nothing but the files' contents
# and whether they are executable.
pack() {
  tar --create --format=gnu --sort=name --mtime="@$SOURCE_DATE_EPOCH" \
    --owner=0 --group=0 --numeric-owner --mode='u=rwX,go=rX' \
    -C "$1" "$2" | gzip -9n >"$3"
}

# package_arch <arch> <work> <dest>
package_arch() {
  arch=$1
  build_dir=$root/build/$(preset_of "$arch")
  if [ ! -x "$build_dir/cvl-cli" ] || [ ! -f "$build_dir/share/cvl-cli.1" ]; then
    say "no $arch build in $build_dir: run \"release.sh build\" first"
    exit 1
  fi
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
  top=cvl-cli-$version-linux-$arch

  # The binary as the install rule strips it.
  cmake --install "$build_dir" --prefix "$2/$arch/usr" >/dev/null
  dir=$2/$arch/$top
  mkdir -p "$dir/completions"
  install -m 755 "$2/$arch/usr/bin/cvl-cli" "$dir/cvl-cli"
  install -m 644 "$build_dir/share/cvl-cli.1" "$dir/cvl-cli.1"
  for file in cvl-cli.bash _cvl-cli cvl-cli.fish; do
    install -m 644 "$build_dir/share/$file" "$dir/completions/$file"
  done
  install -m 644 README.md LICENSE packaging/copyright "$dir/"
  pack "$2/$arch" "$top" "$3/$top.tar.gz"

  cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$2/$arch/deb" >/dev/null
  cp "$2/$arch"/deb/*.deb "$3/"

  sh scripts/rpm.sh "$arch" "$dir" "$3" >/dev/null
}

package() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/cvl-release.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  mkdir "$work/out"
  for arch in $arches; do
    package_arch "$arch" "$work" "$work/out"
  done

  windows_build=${CVL_WINDOWS_BUILD:-$root/build/windows}
  if [ -f "$windows_build/cvl-cli.exe" ]; then
    CVL_WINDOWS_BUILD=$windows_build sh scripts/windows-zip.sh "$work/out" >/dev/null
    CVL_WINDOWS_BUILD=$windows_build sh scripts/msi.sh "$work/out" >/dev/null
  else
    say "no Windows build ($windows_build/cvl-cli.exe): the release has no Windows zip or installer"
  fi

  (cd "$work/out" && export LC_ALL=C && sha256sum -- * >"$work/SHA256SUMS" && mv "$work/SHA256SUMS" .)
  mkdir -p "$out"
  rm -f "$out"/cvl-cli[-_]* "$out/SHA256SUMS"
  cp "$work"/out/* "$out/"
  say "wrote $out:"
  (cd "$out" && ls -l -- *) >&2
}

case "$step" in
  build) build ;;
  package) package ;;
  all)
    build
    package
    ;;
esac
