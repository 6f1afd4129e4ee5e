#!/bin/sh
# Prints THIRD-PARTY-NOTICES, the notices of what the static binary links
# in: each component's name and version, its licence, the Debian source
# package it was built from, and the licence's text as that package has it.
#
#   notices.sh SOURCES MUSL_VERSION MUSL_COPYRIGHT
#
# SOURCES is the directory of unpacked source packages that
# scripts/static-deps.sh keeps (one <package>.dir file naming each tree);
# MUSL_VERSION and MUSL_COPYRIGHT are the Debian version and copyright file
# of the musl-dev package that was linked.
set -eu

if [ "$#" -ne 3 ]; then
  echo "usage: notices.sh SOURCES MUSL_VERSION MUSL_COPYRIGHT" >&2
  exit 2
fi
sources=$1
musl_version=$2
musl_copyright=$3

tree() { echo "$sources/$(cat "$sources/$1.dir")"; }

# The upstream version of a source tree: its Debian version without the
# epoch, the Debian revision and the repacking suffix.
upstream() {
  dpkg-parsechangelog -l "$1/debian/changelog" -S Version | sed -e 's/^[0-9]*://' -e 's/-[^-]*$//' \
    -e 's/[+.]dfsg.*$//'
}

# component <name> <package> <SPDX licence> <licence file, in the tree>
component() {
  dir=$(tree "$2")
  echo "$1 $(upstream "$dir")"
  echo "Licence: $3"
  echo "Built from Debian's source package $2 $(dpkg-parsechangelog -l "$dir/debian/changelog" -S Version)"
  echo
  cat "$dir/$4"
  echo
  echo "------------------------------------------------------------------------"
  echo
}

cat <<'EOF'
cvl-cli's static binary is linked with the following components. Each is
named with its version and licence, followed by its licence's text.

------------------------------------------------------------------------

EOF

echo "musl $(echo "$musl_version" | sed -e 's/^[0-9]*://' -e 's/-[^-]*$//')"
echo "Licence: MIT"
echo "Built from Debian's package musl-dev $musl_version"
echo
cat "$musl_copyright"
echo
echo "------------------------------------------------------------------------"
echo
component "LLVM libc++, libc++abi and libunwind" llvm-toolchain-16 "Apache-2.0 WITH LLVM-exception" \
  libcxx/LICENSE.TXT
component "LLVM compiler-rt builtins" llvm-toolchain-16 "Apache-2.0 WITH LLVM-exception" compiler-rt/LICENSE.TXT
component OpenSSL openssl Apache-2.0 LICENSE.txt
component curl curl curl COPYING
component zlib zlib Zlib LICENSE
component D-Bus dbus "AFL-2.1 OR GPL-2.0-or-later" COPYING
component yaml-cpp yaml-cpp MIT LICENSE
component utf8proc utf8proc "MIT AND Unicode-DFS-2015" LICENSE.md
