#!/bin/sh
# Installs the Debian packages that cvl-cli needs:
#
#   scripts/setup.sh build   what building and running the release binary needs
#   scripts/setup.sh quick   that and what the quick loop's tests need
#                            (scripts/test.sh quick: unit, layering, golden
#                            and product tests of the debug build)
#   scripts/setup.sh test    that and what every test needs (the default)
#
# Packages already present are skipped; nothing is installed when all are
# there. Run as anyone else than root, it only checks, and fails naming the
# missing packages.
set -eu

build_packages="
build-essential cmake ninja-build pkg-config ca-certificates
libcurl4-openssl-dev libssl-dev libyaml-cpp-dev libutf8proc-dev libdbus-1-dev zlib1g-dev
"
quick_packages="
googletest libgtest-dev ccache python3 openssl
dbus dbus-x11 gnome-keyring libsecret-tools python3-dbus python3-gi
zsh fish bash-completion tmux
"
test_packages="
valgrind clang-16 libclang-rt-16-dev clang-format-16 clang-tidy-16
man-db groff-base dpkg-dev lintian
rpm rpmlint node-spdx-license-ids wixl msitools gir1.2-libmsi-1.0
"

case "${1:-test}" in
  build) packages="$build_packages" ;;
  quick) packages="$build_packages $quick_packages" ;;
  test) packages="$build_packages $quick_packages $test_packages" ;;
  *)
    echo "usage: scripts/setup.sh [build|quick|test]" >&2
    exit 2
    ;;
esac

say() { echo "setup: $*" >&2; }
. "$(dirname "$0")/debian-sources.sh"
host_packages=$packages
install_packages
