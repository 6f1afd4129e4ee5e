#!/bin/sh
# Builds the Linux release of cvl-cli and packs it:
#
#   release.sh [build|package|all]        (default: all)
#
# build    for amd64 and arm64: the static binaries (presets static and
#          static-arm64; musl, libc++, OpenSSL, libcurl, zlib and libdbus
#          linked in, built by scripts/static-deps.sh), and the portable
#          ones (presets portable and portable-arm64), built against a
#          Debian 11 sysroot that scripts/portable-deps.sh makes; both
#          scripts need root the first time.
# package  from those build trees, into build/release-artifacts (or
#          CVL_RELEASE_DIR): for each architecture
#            cvl-cli-<version>-linux-<arch>.tar.gz  one top directory
#                cvl-cli-<version>-linux-<arch>/ with the stripped static
#                binary, the manual page, completions/ for bash, zsh and
#                fish, README.md, LICENSE, copyright and
#                THIRD-PARTY-NOTICES (what is linked in, with its licence)
#            cvl-cli_<version>_<arch>.deb          the Debian package
#            cvl-cli-<version>-1.<x86_64|aarch64>.rpm
#                the RPM package (scripts/rpm.sh)
#          The packages hold the portable binary, which opens the system's
#          libcurl, OpenSSL, libdbus and zlib, so that their security fixes
#          reach it with the system's updates (README, "Install").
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

# preset_of <static|portable> <arch>
preset_of() {
  case "$2" in
    amd64) echo "$1" ;;
    arm64) echo "$1-arm64" ;;
    *)
      say "no build for the architecture $2"
      exit 2
      ;;
  esac
}

build() {
  for arch in $arches; do
    for kind in static portable; do
      preset=$(preset_of $kind "$arch")
      ./scripts/$kind-deps.sh "$arch" >/dev/null
      cmake --preset "$preset"
      cmake --build --preset "$preset" --target cvl-cli cvl-cli-data
    done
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

# install_tree <build dir> <directory> <top> [notices]: the top directory of
# an archive made from the build, in <directory>/<top>; with the static
# build's notices of what is linked in.
install_tree() {
  stage=$2/stage-$3-$(basename "$1")
  # The binary as the install rule strips it.
  cmake --install "$1" --prefix "$stage/usr" >/dev/null
  dir=$2/$3
  mkdir -p "$dir/completions"
  install -m 755 "$stage/usr/bin/cvl-cli" "$dir/cvl-cli"
  install -m 644 "$1/share/cvl-cli.1" "$dir/cvl-cli.1"
  for file in cvl-cli.bash _cvl-cli cvl-cli.fish; do
    install -m 644 "$1/share/$file" "$dir/completions/$file"
  done
  install -m 644 README.md LICENSE packaging/copyright "$dir/"
  if [ -n "${4:-}" ]; then
    install -m 644 "$1/share/THIRD-PARTY-NOTICES" "$dir/THIRD-PARTY-NOTICES"
  fi
}

# package_arch <arch> <work> <dest>
package_arch() {
  arch=$1
  static_dir=$root/build/$(preset_of static "$arch")
  portable_dir=$root/build/$(preset_of portable "$arch")
  for build_dir in "$static_dir" "$portable_dir"; do
    if [ ! -x "$build_dir/cvl-cli" ] || [ ! -f "$build_dir/share/cvl-cli.1" ]; then
      say "no $arch build in $build_dir: run \"release.sh build\" first"
      exit 1
    fi
  done
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$static_dir/CMakeCache.txt")
  top=cvl-cli-$version-linux-$arch

  install_tree "$static_dir" "$2/$arch/archive" "$top" notices
  pack "$2/$arch/archive" "$top" "$3/$top.tar.gz"

  cpack -G DEB --config "$portable_dir/CPackConfig.cmake" -B "$2/$arch/deb" >/dev/null
  cp "$2/$arch"/deb/*.deb "$3/"

  install_tree "$portable_dir" "$2/$arch/rpm" "$top"
  sh scripts/rpm.sh "$arch" "$2/$arch/rpm/$top" "$3" >/dev/null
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
