#!/bin/sh
# Packs the Windows build for shipping:
#
#   windows-zip.sh [DIR]
#
# writes DIR/cvl-cli-<version>-windows-amd64.zip (DIR defaults to the
# Windows build tree, build/windows, or CVL_WINDOWS_BUILD) and prints its
# path. The zip holds cvl-cli.exe (the release build, linked stripped and without a
# time stamp), README.md, LICENSE and THIRD-PARTY-NOTICES (what the
# executable links in, with its licences; the build writes it into its
# share directory). The archive is the
# same bytes for the same inputs: entries sorted, every timestamp fixed
# (SOURCE_DATE_EPOCH when set, else 1980-01-01, the first date zip knows),
# fixed permissions, no extra fields.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${CVL_WINDOWS_BUILD:-$root/build/windows}
version=$(sed -n 's/^project(cvl-cli VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
exe=$build/cvl-cli.exe
notices=$build/share/THIRD-PARTY-NOTICES
for file in "$exe" "$notices"; do
  if [ ! -f "$file" ]; then
    echo "windows-zip: $file is missing (cmake --preset windows && cmake --build --preset windows)" >&2
    exit 1
  fi
done
dest=${1:-$build}
if [ ! -d "$dest" ]; then
  echo "windows-zip: $dest is not a directory" >&2
  exit 1
fi
zip=$(cd "$dest" && pwd)/cvl-cli-$version-windows-amd64.zip
stage=$(mktemp -d "${TMPDIR:-/tmp}/cvl-zip.XXXXXX")
trap 'rm -rf "$stage"' EXIT
cp "$exe" "$root/README.md" "$root/LICENSE" "$notices" "$stage/"

python3 - "$stage" "$zip.tmp" <<'PY'
import os
import sys
import time
import zipfile

stage, out = sys.argv[1], sys.argv[2]
epoch = os.environ.get("SOURCE_DATE_EPOCH")
stamp = time.gmtime(int(epoch))[:6] if epoch else (1980, 1, 1, 0, 0, 0)
stamp = max(stamp, (1980, 1, 1, 0, 0, 0))
with zipfile.ZipFile(out, "w") as z:
    for name in sorted(os.listdir(stage)):
        info = zipfile.ZipInfo(name, date_time=stamp)
        info.compress_type = zipfile.ZIP_DEFLATED
        info.create_system = 0  # MS-DOS: no Unix modes in the archive
        info.external_attr = 0x20  # the archive attribute, as Windows' own tools set it
        with open(os.path.join(stage, name), "rb") as f:
            z.writestr(info, f.read(), compresslevel=9)
PY
mv "$zip.tmp" "$zip"
echo "$zip"
