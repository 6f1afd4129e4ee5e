#!/bin/sh
# Builds the RPM package of one architecture from the portable binary:
#
#   rpm.sh ARCH TREE DIR
#
# ARCH is amd64 or arm64 (x86_64 and aarch64 in RPM's names); TREE is laid
# out as the top directory of that architecture's release archive, with the
# portable binary in place of the static one (scripts/release.sh makes it:
# the stripped binary, the manual page, completions/, README.md, LICENSE,
# copyright). Writes DIR/cvl-cli-<version>-1.<x86_64|aarch64>.rpm
# and prints its path. packaging/rpm/cvl-cli.spec says what the package
# holds and requires; its %changelog is made here from packaging/changelog.
#
# Needs rpmbuild (Debian package rpm). The same tree gives the same bytes:
# every time in the package is SOURCE_DATE_EPOCH (by default the time of the
# last commit), whatever the time zone, umask or build directory.
set -eu
umask 022

say() { echo "rpm: $*" >&2; }

if [ "$#" -ne 3 ]; then
  echo "usage: rpm.sh ARCH TREE DIR" >&2
  exit 2
fi
arch=$1
case "$arch" in
  amd64) rpm_arch=x86_64 ;;
  arm64) rpm_arch=aarch64 ;;
  *)
    say "no RPM architecture for $arch"
    exit 2
    ;;
esac
root=$(cd "$(dirname "$0")/.." && pwd)
tree=$(cd "$2" && pwd)
dest=$(cd "$3" && pwd)
for file in cvl-cli cvl-cli.1 completions/cvl-cli.bash completions/_cvl-cli completions/cvl-cli.fish \
  README.md LICENSE copyright; do
  if [ ! -f "$tree/$file" ]; then
    say "$tree/$file is missing: TREE is the top directory of a release archive"
    exit 1
  fi
done
if ! command -v rpmbuild >/dev/null; then
  say "rpmbuild is missing (apt install rpm; scripts/setup.sh test installs it)"
  exit 1
fi
version=$(sed -n 's/^project(cvl-cli VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
fi
export SOURCE_DATE_EPOCH

work=$(mktemp -d "${TMPDIR:-/tmp}/cvl-rpm.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The spec and its %changelog: each entry of the Debian changelog, newest
# first, as "* <day> <maintainer> - <version>-<release>" and its items.
cp "$root/packaging/rpm/cvl-cli.spec" "$work/cvl-cli.spec"
python3 - "$root/packaging/changelog" >>"$work/cvl-cli.spec" <<'PY'
import email.utils
import re
import sys

with open(sys.argv[1], encoding="utf-8") as f:
    text = f.read()
entries = re.findall(r"^\S+ \(([^)]+)\)[^\n]*\n(.*?)^ -- (.+?)  (.+?)$", text, re.M | re.S)
if not entries:
    sys.exit("rpm: no entry in " + sys.argv[1])
out = []
for version, body, maintainer, date in entries:
    day = email.utils.parsedate_to_datetime(date).strftime("%a %b %d %Y")
    release = version if "-" in version else version + "-1"
    out.append(f"* {day} {maintainer} - {release}")
    for line in body.strip("\n").splitlines():
        line = line.rstrip()
        if line.startswith("  * "):
            out.append("- " + line[4:])
        elif line.startswith("    "):
            out.append("  " + line[4:])
        elif line:
            out.append(line.strip())
    out.append("")
# % starts a macro in a spec file.
sys.stdout.write("\n".join(out).replace("%", "%%"))
PY

rpmbuild -bb --quiet --target "$rpm_arch" \
  --define "_topdir $work/top" \
  --define "_tmppath $work/tmp" \
  --define "_rpmdir $work/out" \
  --define "_build_name_fmt %%{NAME}-%%{VERSION}-%%{RELEASE}.%%{ARCH}.rpm" \
  --define "cvl_version $version" \
  --define "cvl_tree $tree" \
  "$work/cvl-cli.spec" >"$work/log" 2>&1 || {
  cat "$work/log" >&2
  exit 1
}
package=cvl-cli-$version-1.$rpm_arch.rpm
if [ ! -f "$work/out/$package" ]; then
  cat "$work/log" >&2
  say "rpmbuild wrote no $package"
  exit 1
fi
mv "$work/out/$package" "$dest/$package"
echo "$dest/$package"
