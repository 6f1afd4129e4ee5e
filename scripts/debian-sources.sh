# Sourced by scripts/static-deps.sh, portable-deps.sh, windows-deps.sh and
# macos-deps.sh: installing the host's packages, Debian's source packages
# fetched through an apt state of the caller's own in $cache/apt (the
# machine's apt sources, lists and dpkg architectures are left as they are),
# and the stamps of the parts made once.
#
# The caller defines say(), sets cache (its directory) and host_packages
# (what it needs installed), and calls begin_run first, which sets
# host_suite (the host release's code name) and mirror (a Debian archive).
# shellcheck shell=sh
# The variables the caller sets:
# shellcheck disable=SC2154

need_root() {
  if [ "$(id -u)" -ne 0 ]; then
    say "$1 (run as root to do it)"
    exit 1
  fi
}

# A part made once (a library, a runtime) carries a stamp: a file holding
# what it was made from, its key. already_made STAMP KEY WHAT: whether STAMP
# holds KEY, so that the part is kept; otherwise, as root only, says that
# WHAT is being built, and the caller builds it and then calls stamp_made
# STAMP KEY WHAT, which writes the stamp and says how long it took.
already_made() {
  [ -f "$1" ] && [ "$(cat "$1")" = "$2" ] && return 0
  need_root "$3 is not built"
  say "building $3"
  made_since=$(date +%s)
  return 1
}
stamp_made() {
  mkdir -p "$(dirname "$1")"
  echo "$2" >"$1"
  say "built $3 in $(($(date +%s) - made_since))s"
}

install_packages() {
  missing=""
  for p in $host_packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
  done
  [ -z "$missing" ] && return 0
  need_root "missing packages:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -o DPkg::Lock::Timeout=600
  # shellcheck disable=SC2086
  apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 $missing </dev/null
}

# The first Debian archive (not the security one) named in the apt sources.
mirror_from_sources() {
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null |
    sed -n -e 's/^deb \(\[[^]]*\] \)\{0,1\}\([^ ]*\).*/\2/p' -e 's/^URIs: *//p' |
    tr ' ' '\n' | grep -E '/debian/?$' | head -n 1
}

# apt with a state of its own: the host release's Debian archives (binary
# packages of both architectures, and sources), nothing of the machine's.
private_apt() {
  apt-get -o Dir::Etc::SourceList="$cache/apt/sources.list" -o Dir::Etc::SourceParts="$cache/apt/none" \
    -o Dir::State::Lists="$cache/apt/lists" -o Dir::Cache="$cache/apt/cache" \
    -o Dir::State::Status="$cache/apt/status" \
    -o APT::Architectures::=amd64 -o APT::Architectures::=arm64 -o APT::Sandbox::User=root \
    -o Debug::NoLocking=1 "$@"
}

prepare_private_apt() {
  apt_stamp=$cache/apt/.cvl-stamp
  apt_text="$mirror $host_suite"
  [ -f "$apt_stamp" ] && [ "$(cat "$apt_stamp")" = "$apt_text" ] && return 0
  need_root "no package lists in $cache/apt"
  rm -rf "$cache/apt"
  mkdir -p "$cache/apt/lists/partial" "$cache/apt/cache/archives/partial" "$cache/apt/none"
  : >"$cache/apt/status"
  keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  security=$(echo "$mirror" | sed 's|/debian/\{0,1\}$|/debian-security|')
  for type in deb deb-src; do
    echo "$type [signed-by=$keyring] $mirror $host_suite main"
    echo "$type [signed-by=$keyring] $mirror $host_suite-updates main"
  done >"$cache/apt/sources.main"
  # The security archive beside the mirror too, when there is one.
  {
    cat "$cache/apt/sources.main"
    for type in deb deb-src; do
      echo "$type [signed-by=$keyring] $security $host_suite-security main"
    done
  } >"$cache/apt/sources.list"
  if ! private_apt update >&2; then
    say "no security archive at $security; going on without it"
    cp "$cache/apt/sources.main" "$cache/apt/sources.list"
    private_apt update >&2
  fi
  echo "$apt_text" >"$apt_stamp"
}

# The newest version of the source package $1 in the release's main and
# updates suites. Sources are taken from those only: the security
# archive's index may name a version whose files the mirror does not have.
source_version() {
  best=""
  for list in "$cache"/apt/lists/*_dists_"${host_suite}"_main_source_Sources* \
    "$cache"/apt/lists/*_dists_"${host_suite}"-updates_main_source_Sources*; do
    [ -f "$list" ] || continue
    for v in $(/usr/lib/apt/apt-helper cat-file "$list" |
      awk -v pkg="$1" '/^Package: /{p=($2==pkg)} p&&/^Version: /{print $2}'); do
      if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then best=$v; fi
    done
  done
  if [ -z "$best" ]; then
    say "no source package $1 in $host_suite or $host_suite-updates"
    exit 1
  fi
  echo "$best"
}

# Fetches the source package $1 (pinned as source_version says) into
# $cache/src/$1.tmp, for the caller to unpack.
download_source() {
  need_root "no source of $1 in $cache/src"
  prepare_private_apt
  version=$(source_version "$1")
  rm -rf "$cache/src/$1.tmp"
  mkdir -p "$cache/src/$1.tmp"
  (cd "$cache/src/$1.tmp" && private_apt source --download-only --only-source "$1=$version" </dev/null >&2)
}

# Unpacks the Debian source package $1 (Debian's patches applied) into
# $cache/src and records the directory name in $cache/src/$1.dir.
fetch_source() {
  pkg=$1
  if [ -f "$cache/src/$pkg.dir" ] && [ -d "$cache/src/$(cat "$cache/src/$pkg.dir")" ]; then
    return 0
  fi
  download_source "$pkg"
  (cd "$cache/src/$pkg.tmp" && dpkg-source --no-check -x ./*.dsc >&2)
  dir=$(find "$cache/src/$pkg.tmp" -mindepth 1 -maxdepth 1 -type d -name "$pkg-*" | head -n 1)
  if [ -z "$dir" ]; then
    say "the source package $pkg left no source tree"
    exit 1
  fi
  name=$(basename "$dir")
  rm -rf "${cache:?}/src/$name"
  mv "$dir" "$cache/src/$name"
  rm -rf "$cache/src/$pkg.tmp"
  echo "$name" >"$cache/src/$pkg.dir"
}

# Installs what is missing, takes the cache's lock for the rest of the run
# (another clone may be making the same) and finds the release and mirror.
begin_run() {
  install_packages
  mkdir -p "$cache/src"
  if [ -w "$cache" ]; then
    exec 9>>"$cache/.lock"
    flock 9
  fi
  . /etc/os-release
  host_suite=$VERSION_CODENAME
  mirror=${CVL_DEBIAN_MIRROR:-$(mirror_from_sources)}
  if [ -z "$mirror" ]; then
    say "no Debian mirror in the apt sources; set CVL_DEBIAN_MIRROR"
    exit 1
  fi
}
