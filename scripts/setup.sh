#!/bin/sh
# Installs the Debian packages needed to build and test cvl-cli.
# Packages already present are skipped; nothing is installed when all are there.
set -eu

packages="
build-essential cmake ninja-build pkg-config
libcurl4-openssl-dev libssl-dev libyaml-cpp-dev libutf8proc-dev libsystemd-dev zlib1g-dev
googletest libgtest-dev
python3 openssl ca-certificates valgrind
clang-16 libclang-rt-16-dev
dbus dbus-x11 gnome-keyring libsecret-tools python3-dbus python3-gi
zsh fish bash-completion tmux man-db groff-base dpkg-dev
"

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -n "$missing" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages:$missing (run as root to install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  # shellcheck disable=SC2086
  apt-get install -y --no-install-recommends $missing </dev/null
fi
