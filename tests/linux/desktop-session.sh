#!/usr/bin/env bash
# Runs a command inside a private desktop session of its own: Xvfb on a free
# display, a D-Bus session bus, PulseAudio with a null sink and a pipe-fed
# microphone, and the openbox window manager. HOME and the XDG folders point
# into a fresh temporary folder, so nothing of the real user is touched.
#
#   desktop-session.sh COMMAND [ARGS...]
#
# The command sees DISPLAY, DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR, HOME,
# QUILLMAR_SESSION_DIR (the temporary folder) and QUILLMAR_TEST_MIC (the FIFO
# that feeds the PulseAudio source "quill_mic", s16le mono 16 kHz).
# QUILLMAR_SESSION_NO_WM=1 leaves the window manager out.
set -euo pipefail

# Listing gtest cases needs no desktop.
for arg in "$@"; do
  if [ "$arg" = "--gtest_list_tests" ]; then exec "$@"; fi
done

session=$(mktemp -d /tmp/quillmar-session.XXXXXX)
chmod 700 "$session"
pids=()
cleanup() {
  local rc=$?
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  # Web processes of the command may still be writing their caches as they end.
  for _ in 1 2 3 4 5; do rm -rf "$session" 2>/dev/null && break; sleep 0.2; done
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

wait_for() {  # wait_for SECONDS COMMAND...: polls every 20 ms
  local deadline=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do
    if [ $SECONDS -ge $deadline ]; then echo "desktop-session: gave up waiting for: $*" >&2; return 1; fi
    sleep 0.02
  done
}

export HOME=$session/home
export XDG_RUNTIME_DIR=$session/run
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
export TMPDIR=$session/tmp
mkdir -p -m 700 "$HOME" "$XDG_RUNTIME_DIR" "$TMPDIR"
export QUILLMAR_SESSION_DIR=$session
unset DBUS_SESSION_BUS_ADDRESS PULSE_SERVER WAYLAND_DISPLAY || true
export NO_AT_BRIDGE=1  # no accessibility bus in the session
export MESA_SHADER_CACHE_DISABLE=true

# X server on the first free display it finds.
exec 3>"$session/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset >"$session/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
wait_for 10 test -s "$session/display"
export DISPLAY=":$(head -n1 "$session/display")"
wait_for 10 xdpyinfo

# A session bus that starts no services by itself: a test that wants the
# Secret Service starts gnome-keyring itself, and nothing outlives the session.
mkdir -p "$session/dbus-services"
cat >"$session/dbus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$session</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$session/dbus-services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$session/dbus.conf" --fork --print-address=1 --print-pid=3 \
  >"$session/dbus.addr" 3>"$session/dbus.pid" 2>/dev/null
pids+=("$(cat "$session/dbus.pid")")
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$session/dbus.addr")

pulseaudio -n --daemonize=no --exit-idle-time=-1 --system=false --disallow-exit \
  --disable-shm=true -L module-native-protocol-unix \
  -L "module-null-sink sink_name=quill_sink" -L module-always-sink \
  >"$session/pulse.log" 2>&1 &
pids+=($!)
wait_for 10 pactl info
export QUILLMAR_TEST_MIC=$session/mic.fifo
pactl load-module module-pipe-source source_name=quill_mic file="$QUILLMAR_TEST_MIC" \
  format=s16le rate=16000 channels=1 source_properties=device.description=Quill-Test-Mic >/dev/null
pactl set-default-source quill_mic

if [ "${QUILLMAR_SESSION_NO_WM:-}" != 1 ]; then
  openbox --sm-disable >"$session/openbox.log" 2>&1 &
  pids+=($!)
  wait_for 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
fi

set +e
"$@"
status=$?
set -e
exit $status
