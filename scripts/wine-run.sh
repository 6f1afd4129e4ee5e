#!/bin/sh
# Runs a Windows program under wine for the tests:
#   wine-run.sh PROGRAM.exe [ARGUMENT...]
# CMake uses it as the cross-compiling emulator, so ctest runs the unit tests
# of the Windows build through it.
#
# WINEPREFIX picks the wine prefix (default build/windows/wineprefix in this
# tree). A prefix is made on first use as a copy of a template prefix,
# build/windows/wineprefix-template (CVL_WINE_TEMPLATE), which is made once
# with `wineboot -i` (about 10 s) and is never run in. A copy takes well
# under a second, so each test class can have a prefix of its own (its own
# Credential Manager): point WINEPREFIX at a new or empty directory.
# CVL_WINE_PERSIST is how many seconds a wine session outlives its last
# program (default 120); CVL_WINEDEBUG passes a WINEDEBUG value through for
# debugging. The program finds its own Unix process id in CVL_WINE_PID (wine
# runs it in this script's process), for a test to send it a signal: wine
# delivers a SIGINT as the console's Ctrl-C.
#
# Traps met, and what this script does about them:
#  - wine starts its background services (services.exe, winedevice.exe,
#    explorer.exe, plugplay.exe, ...) with the first program of a session, and
#    they inherit that program's standard output and error. Whoever reads
#    those pipes (ctest, a test harness) then waits for the services to quit,
#    several seconds after the program itself, and as long as the session
#    lives when it is persistent. So the session is started here, with every
#    descriptor on /dev/null, before the program runs: the program joins it
#    and spawns nothing.
#  - Debian's wineserver wrapper always passes -p0; a later -p option wins.
#    `wineserver -p N` returns 2 at once when the prefix already has a server.
#  - Creating a prefix prints "wine: created the configuration directory ..."
#    and, without the 32-bit wine, a failure to open syswow64\rundll32.exe,
#    whatever WINEDEBUG says; it is done here with the output discarded.
#  - Debian's wine wrapper advises installing wine32 on standard error unless
#    WINEDEBUG starts with -all. 64-bit programs need only wine64.
#  - wine converts arguments and the environment from the Unix locale's
#    character set: under the C locale non-ASCII arguments are mangled, hence
#    LC_ALL=C.UTF-8.
#  - A persistent wineserver writes the registry (system.reg, user.reg) to
#    the prefix only from time to time and when it exits, so their presence
#    does not tell that a prefix is ready; a marker written at the end does.
#    A creation cut short (a test time-out killing the first run) left a
#    session whose next `wineboot` hung for minutes, so an unmarked prefix
#    has its server stopped and is made anew. The template is only ever run
#    in by `wineboot -i`, whose server is waited for, so its registry on disk
#    is whole when it is copied.
#  - wine 8 copies its builtin DLLs into the prefix: about 700 MB, nearly all
#    in drive_c/windows/system32 and winsxs. Copies hard-link those two
#    directories, which nothing writes to, and copy the rest. The registry
#    files must be real copies: wineserver rewrites them in place, so a
#    hard-linked user.reg carried one prefix's credentials into the other.
#  - Two runs starting together on a fresh prefix would both try to create it
#    and start services; a lock file in the prefix serialises that part, up to
#    the end of the session's start. A program started while wineboot is
#    still starting the session starts services of its own, with its standard
#    error, which then stay for as long as the session (see the first trap). The
#    lock's descriptor is closed for wine's processes: a wineserver holding it
#    would keep every later run waiting for as long as the session lives.
set -eu

if [ "$#" -eq 0 ]; then
  echo "usage: wine-run.sh PROGRAM.exe [ARGUMENT...]" >&2
  exit 2
fi

root=$(cd "$(dirname "$0")/.." && pwd)
WINEPREFIX=${WINEPREFIX:-$root/build/windows/wineprefix}
WINEDEBUG=${CVL_WINEDEBUG:--all}
LC_ALL=C.UTF-8
export WINEPREFIX WINEDEBUG LC_ALL
template=${CVL_WINE_TEMPLATE:-$root/build/windows/wineprefix-template}
persist=${CVL_WINE_PERSIST:-120}

# Empties prefix $1 but for its lock file, stopping its server first.
wipe_prefix() {
  WINEPREFIX=$1 wineserver -k </dev/null >/dev/null 2>&1 8>&- 9>&- || true
  find "$1" -mindepth 1 -maxdepth 1 ! -name .wine-run.lock -exec rm -rf {} +
}

# Makes the template prefix unless it is ready. Called with its lock held.
make_template() {
  [ -f "$template/.wine-run.ready" ] && return 0
  wipe_prefix "$template"
  WINEPREFIX=$template wine wineboot -i </dev/null >/dev/null 2>&1 8>&-
  # Wait for the session to end: the server writes the registry as it exits.
  WINEPREFIX=$template wineserver -w </dev/null >/dev/null 2>&1 8>&-
  : >"$template/.wine-run.ready"
}

# Fills the empty prefix $1 from the template (see the traps above).
copy_template() {
  # "wineserver" names the template's server directory; the copy gets its own.
  for entry in "$template"/* "$template"/.update-timestamp; do
    case $(basename "$entry") in
      drive_c | wineserver) ;;
      *) cp -a "$entry" "$1/" ;;
    esac
  done
  mkdir -p "$1/drive_c"
  for entry in "$template"/drive_c/*; do
    [ "$(basename "$entry")" = windows ] || cp -a "$entry" "$1/drive_c/"
  done
  mkdir -p "$1/drive_c/windows"
  for entry in "$template"/drive_c/windows/*; do
    case $(basename "$entry") in
      # Hard links need one file system; elsewhere the copy is whole.
      system32 | winsxs)
        cp -al "$entry" "$1/drive_c/windows/" 2>/dev/null || cp -a "$entry" "$1/drive_c/windows/" ;;
      *) cp -a "$entry" "$1/drive_c/windows/" ;;
    esac
  done
}

# Starts the prefix's session unless it has one. `wineserver -p` exits with
# 2 at once when the prefix already has a server, and with it the services,
# started by an earlier run.
start_session() {
  if wineserver "-p$persist" </dev/null >/dev/null 2>&1 9>&-; then
    wine wineboot </dev/null >/dev/null 2>&1 9>&-
  fi
}

mkdir -p "$WINEPREFIX" "$template"
# Descriptors 9 (this prefix) and 8 (the template) hold the locks; wine's
# processes must not inherit them, or a persistent wineserver would hold a
# lock for as long as it lives.
(
  flock 9
  if [ ! -f "$WINEPREFIX/.wine-run.ready" ]; then
    # New, or a copy that was cut short: start from nothing.
    wipe_prefix "$WINEPREFIX"
    (
      flock 8
      make_template
    ) 8>"$template/.wine-run.lock" 9>&-
    copy_template "$WINEPREFIX"
    : >"$WINEPREFIX/.wine-run.ready"
  fi
  # A start that fails (a session of the prefix still ending, say) is tried
  # once more from nothing; a run never ends silently here.
  if ! start_session; then
    wineserver -k </dev/null >/dev/null 2>&1 9>&- || true
    if ! start_session; then
      echo "wine-run: the wine session of $WINEPREFIX did not start" >&2
      exit 1
    fi
  fi
  # Not the last command: the shell may run the last command of a subshell
  # in the subshell's own process, and its "9>&-" would then drop the lock
  # while wine is still starting the session.
  :
) 9>"$WINEPREFIX/.wine-run.lock"

CVL_WINE_PID=$$
export CVL_WINE_PID
exec wine "$@"
