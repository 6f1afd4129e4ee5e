#!/bin/sh
# Runs a Windows program under wine for the tests: wine-run.sh prog.exe [args...]
# CMake uses it as the cross-compiling emulator, so ctest runs the unit tests
# of the Windows build through it.
#
# WINEPREFIX picks the wine prefix (default build/windows/wineprefix in this
# tree); it is made on first use. CVL_WINE_PERSIST is how many seconds the
# wine session outlives its last program (default 120), CVL_WINEDEBUG passes
# a WINEDEBUG value through for debugging.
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
#    does not tell that the prefix is ready; a marker written after
#    `wineboot -i` succeeded does. A creation cut short (a test time-out
#    killing the first run) left a session whose next `wineboot` hung for
#    minutes, so an unmarked prefix has its server stopped and is made anew. To copy
#    a prefix, stop its server first (WINEPREFIX=... wineserver -k) so the
#    registry on disk is whole.
#  - Two runs starting together on a fresh prefix would both try to create it
#    and start services; a lock file in the prefix serialises that part. The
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
persist=${CVL_WINE_PERSIST:-120}

mkdir -p "$WINEPREFIX"
(
  flock 9
  # Exit status 2: a server for this prefix is already running, and with it
  # the services, started by an earlier run of this script.
  if [ ! -f "$WINEPREFIX/.wine-run.ready" ]; then
    # New, or a creation that was cut short: start from nothing.
    wineserver -k </dev/null >/dev/null 2>&1 9>&- || true
    find "$WINEPREFIX" -mindepth 1 -maxdepth 1 ! -name .wine-run.lock -exec rm -rf {} +
  fi
  started=0
  wineserver "-p$persist" </dev/null >/dev/null 2>&1 9>&- && started=1
  if [ ! -f "$WINEPREFIX/.wine-run.ready" ]; then
    wine wineboot -i </dev/null >/dev/null 2>&1 9>&-
    : >"$WINEPREFIX/.wine-run.ready"
  elif [ "$started" -eq 1 ]; then
    wine wineboot </dev/null >/dev/null 2>&1 9>&-
  fi
) 9>"$WINEPREFIX/.wine-run.lock"

exec wine "$@"
