#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it. With no X
# display to talk to, it starts one of its own under Xvfb (and says so).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
cmake --preset release
cmake --build --preset release
program=build/release/quillmar
if [ ! -x "$program" ]; then
  echo "run: the desktop host is not part of this build" >&2
  exit 1
fi
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$program" "$@"
fi

echo "run: no X display is reachable (DISPLAY=${DISPLAY:-unset}); starting Quillmar on a" \
     "virtual display under Xvfb: nothing will be visible on screen" >&2
runtime=$(mktemp -d /tmp/quillmar-run.XXXXXX)
cleanup() { [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null; rm -rf "$runtime"; }
trap cleanup EXIT
exec 3>"$runtime/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$runtime/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$runtime/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$runtime/display")"
echo "run: Xvfb is display $DISPLAY" >&2
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR=$runtime
  chmod 700 "$runtime"
fi
# A session bus for the tray and the keyring when the machine has none.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  dbus-run-session -- "$program" "$@"
else
  "$program" "$@"
fi
