#!/bin/sh
# Builds a minimal Debian root file system, with libcurl, libdbus and the CA
# certificates, for running the portable binary on a system other than the
# build host:
#
#   debian-root.sh SUITE [DIR]
#
# SUITE is trixie (Debian 13) or bullseye (Debian 11, the oldest release the
# mirror still has: glibc 2.31, libcurl 7.74, OpenSSL 1.1, libdbus 1.12).
# DIR defaults to $CVL_ROOT_CACHE/SUITE (/var/cache/cvl-cli-tests/SUITE):
# outside the checkout, so that every clone on this machine, CI's included,
# uses the one root made first. A root that is
# complete (its stamp file is there) is reused as it is; a missing or
# unfinished one is made anew with debootstrap from the Debian mirror of the
# host's apt sources (CVL_DEBIAN_MIRROR overrides it). Needs root.
# Prints the root's directory on its last line.
set -eu

suite=${1:-}
case "$suite" in
  trixie) include=libcurl4t64,libdbus-1-3,ca-certificates ;;
  bullseye) include=libcurl4,libdbus-1-3,ca-certificates ;;
  *)
    echo "usage: debian-root.sh trixie|bullseye [DIR]" >&2
    exit 2
    ;;
esac
dir=${2:-${CVL_ROOT_CACHE:-/var/cache/cvl-cli-tests}/$suite}
stamp_text="$suite variant=minbase include=$include"

mkdir -p "$(dirname "$dir")"
dir=$(cd "$(dirname "$dir")" && pwd)/$(basename "$dir")
stamp=$dir/.cvl-root

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$stamp_text" ]; then
  echo "$dir"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "debian-root: making $dir needs root" >&2
  exit 1
fi

if ! command -v debootstrap >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 debootstrap </dev/null
fi

# The first Debian archive (not the security one) named in the apt sources,
# in either the one-line or the deb822 format.
mirror_from_sources() {
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null |
    sed -n -e 's/^deb \(\[[^]]*\] \)\{0,1\}\([^ ]*\).*/\2/p' -e 's/^URIs: *//p' |
    tr ' ' '\n' | grep -E '/debian/?$' | head -n 1
}
mirror=${CVL_DEBIAN_MIRROR:-$(mirror_from_sources)}
if [ -z "$mirror" ]; then
  echo "debian-root: no Debian mirror in the apt sources; set CVL_DEBIAN_MIRROR" >&2
  exit 1
fi

# debootstrap works in a directory of its own; the root takes its place only
# when complete, so an interrupted run leaves nothing that looks finished.
partial=$dir.partial
rm -rf "$partial" "$dir"
start=$(date +%s)
debootstrap --variant=minbase --include="$include" "$suite" "$partial" "$mirror" >&2
echo "$stamp_text" >"$partial/.cvl-root"
mv "$partial" "$dir"
echo "debian-root: made $dir from $mirror in $(( $(date +%s) - start ))s" >&2
echo "$dir"
