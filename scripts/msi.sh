#!/bin/sh
# Builds the Windows installer:
#
#   msi.sh [DIR]
#
# writes DIR/cvl-cli-<version>-windows-amd64.msi (DIR defaults to the
# Windows build tree, build/windows, or CVL_WINDOWS_BUILD) and prints its
# path. The package (packaging/windows/cvl-cli.wxs) installs cvl-cli.exe of
# that build, README.md, LICENSE and THIRD-PARTY-NOTICES (what the
# executable links in, written into the build's share directory) into
# "Program Files\cvl-cli" for every user of the machine and adds that
# directory to the system Path; a newer version replaces an older one. The
# version is the project's (CMakeLists.txt), the product's name and
# manufacturer are in the .wxs; CVL_MSI_VERSION gives another version (the
# upgrade tests make an older package with it).
#
# Made with wixl; the Environment table (packaging/windows/Environment.idt),
# which wixl cannot write, is then imported into the database with libmsi,
# msitools' library (Debian packages wixl, gir1.2-libmsi-1.0, python3-gi;
# scripts/setup.sh test and scripts/windows-deps.sh install them).
#
# The same inputs give the same bytes: the file times in the cabinet and the
# summary information's creation and save times are SOURCE_DATE_EPOCH (else
# 1980-01-01, as in the zip), the product code follows from the upgrade code
# and the version, and the package code from everything that goes into the
# package.
set -eu

say() { echo "msi: $*" >&2; }

root=$(cd "$(dirname "$0")/.." && pwd)
build=${CVL_WINDOWS_BUILD:-$root/build/windows}
version=${CVL_MSI_VERSION:-$(sed -n 's/^project(cvl-cli VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")}
wxs=$root/packaging/windows/cvl-cli.wxs
idt=$root/packaging/windows/Environment.idt
exe=$build/cvl-cli.exe
notices=$build/share/THIRD-PARTY-NOTICES
for file in "$exe" "$notices"; do
  if [ ! -f "$file" ]; then
    say "$file is missing (cmake --preset windows && cmake --build --preset windows)"
    exit 1
  fi
done
dest=${1:-$build}
if [ ! -d "$dest" ]; then
  say "$dest is not a directory"
  exit 1
fi
# Windows Installer reads a product version as major.minor.build, at most
# 255.255.65535; a fourth part would be ignored when comparing versions.
if ! echo "$version" | grep -Eq '^[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,5}$'; then
  say "version $version is not major.minor.build"
  exit 1
fi
# PyGObject and libmsi's bindings are Debian's packages, for Debian's
# python3 (another python3 may come first on the PATH).
python=/usr/bin/python3
if ! command -v wixl >/dev/null || ! "$python" -c 'import gi; gi.require_version("Libmsi", "1.0")' 2>/dev/null; then
  say "wixl or libmsi's Python bindings are missing (apt install wixl gir1.2-libmsi-1.0 python3-gi)"
  exit 1
fi
epoch=${SOURCE_DATE_EPOCH:-315532800}
msi=$(cd "$dest" && pwd)/cvl-cli-$version-windows-amd64.msi

stage=$(mktemp -d "${TMPDIR:-/tmp}/cvl-msi.XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/files"
cp "$exe" "$root/README.md" "$root/LICENSE" "$notices" "$stage/files/"
# The cabinet keeps each file's modification time.
touch -d "@$epoch" "$stage"/files/*

upgrade_code=$(sed -n 's/.*UpgradeCode="\([0-9A-Fa-f-]*\)".*/\1/p' "$wxs")
product_code=$("$python" -c 'import sys, uuid; print(str(uuid.uuid5(uuid.UUID(sys.argv[1]), "product " + sys.argv[2])).upper())' \
  "$upgrade_code" "$version")

# wixl finds the files in the directory it runs in.
(cd "$stage/files" && wixl -a x64 -D "Version=$version" -D "ProductCode=$product_code" \
  -o "$stage/cvl-cli.msi" "$wxs")

"$python" - "$stage/cvl-cli.msi" "$idt" "$upgrade_code" "$epoch" "$version" "$wxs" "$stage"/files/* <<'PY'
import hashlib
import sys
import uuid

import gi

gi.require_version("Libmsi", "1.0")
from gi.repository import Libmsi  # noqa: E402

msi, idt, upgrade_code, epoch, version, *inputs = sys.argv[1:]

# The package code names this very package: it changes with anything that
# goes into it.
digest = hashlib.sha256(version.encode())
for path in [idt] + inputs:
    with open(path, "rb") as f:
        digest.update(hashlib.sha256(f.read()).digest())
package_code = "{%s}" % str(uuid.uuid5(uuid.UUID(upgrade_code), "package " + digest.hexdigest())).upper()

db = Libmsi.Database.new(msi, Libmsi.DbFlags.TRANSACT, None)
# The install directory at the end of the system Path ("=-*PATH": set on
# install, taken out on uninstall, the machine's variable; "[~];" keeps the
# value there and appends).
db.import_(idt)
info = Libmsi.SummaryInfo.new(db, 20)
# FILETIME: 100 ns steps since 1601-01-01.
filetime = (int(epoch) + 11644473600) * 10000000
info.set_filetime(Libmsi.Property.CREATED_TM, filetime)
info.set_filetime(Libmsi.Property.LASTSAVED_TM, filetime)
info.set_string(Libmsi.Property.UUID, package_code)
info.persist()
db.commit()
PY
mv "$stage/cvl-cli.msi" "$msi"
echo "$msi"
