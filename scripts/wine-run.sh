#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's own prefix (made on
# first use), quietly, and passes its exit code on. ctest uses it as the
# cross build's emulator.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$here/build/wine}"
# Quiet, but for the loader's and the exception handler's own errors: a
# program whose DLLs fail to load or start ends at once with no output of its
# own, and these lines are then all that says why. A passing run prints none.
export WINEDEBUG="${WINEDEBUG:--all,err+module,err+seh}"
# No Mono/Gecko installers, and no debugger: a crash ends the program at
# once instead of leaving winedbg waiting without a console.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winedbg.exe=d}"
# The prefix counts as made only once wineboot has finished: its files appear
# while it still runs, and a program started then can fail at once.
ready="$WINEPREFIX.ready"
if [ ! -f "$ready" ]; then
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [ ! -f "$ready" ]; then
      wineboot -i >/dev/null 2>&1
      wineserver -w
      touch "$ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
# The first program to run starts the server, which then holds that
# program's output open until the server ends: whoever reads it (ctest)
# would wait for every other program of the prefix. Started here, the
# server holds nothing; when one already runs this does nothing. Debian's
# wineserver command passes -p0, so without a -p of its own the server
# starts to shut down about 2 s after a program ends, and a program that
# starts meanwhile meets a server on its way out. It stays 10 s instead, so
# the programs of one test run share one server.
wineserver -p10 </dev/null >/dev/null 2>&1 || true
# Wine's own service processes (services.exe, explorer.exe and the rest) are
# started by whichever program needs them first, inherit its error stream and
# live until the prefix's last program ends. A pipe's reader waits for all of
# them, so a pipe gets the error stream from a file as it grows, and is
# closed as soon as the program ends.
if [ -p /dev/stderr ]; then
  errors=$(mktemp "${TMPDIR:-/tmp}/wine-run-stderr.XXXXXX")
  trap 'rm -f "$errors"' EXIT
  wine "$@" 0<&0 2>"$errors" &
  program=$!
  # Whoever stops this script stops the program, as when it was the program.
  for signal in TERM INT HUP; do trap 'kill -s '$signal' "$program" 2>/dev/null || true' "$signal"; done
  tail -s 0.2 -n +1 -f --pid="$program" "$errors" >&2 &
  relay=$!
  status=0
  wait "$program" || status=$?
  # A signal ends the wait early; the program's own end gives the status.
  while kill -0 "$program" 2>/dev/null; do
    status=0
    wait "$program" || status=$?
  done
  wait "$relay" || true
  exit "$status"
fi
exec wine "$@"
