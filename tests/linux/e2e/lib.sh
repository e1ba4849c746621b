# Shared steps of the end-to-end tests. Sourced by each test, which runs
# inside tests/linux/desktop-session.sh; QUILLMAR_BIN_DIR names the build folder.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$here/../../.." && pwd)
bin=${QUILLMAR_BIN_DIR:?QUILLMAR_BIN_DIR names the build folder}
tray="$source_dir/tests/linux/tray.sh"
shots=${QUILLMAR_SHOTS:-$bin/screenshots}
mkdir -p "$shots"
session=$QUILLMAR_SESSION_DIR
config_dir=$XDG_CONFIG_HOME/com.quillmar.app
data_dir=$XDG_DATA_HOME/com.quillmar.app
export QUILLMAR_TRACE_BRIDGE=1

fail() { echo "FAIL: $*" >&2; exit 1; }
note() { echo "-- $*"; }

poll() {  # poll SECONDS COMMAND...: like wait_for, but answers instead of failing
  local deadline=$(( $(date +%s%N) + $1 * 1000000000 )); shift
  until "$@" >/dev/null 2>&1; do
    [ "$(date +%s%N)" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

wait_for() {  # wait_for SECONDS DESCRIPTION COMMAND...: polls every 50 ms
  local seconds=$1 what=$2; shift 2
  local deadline=$(( $(date +%s%N) + seconds * 1000000000 ))
  until "$@" >/dev/null 2>&1; do
    [ "$(date +%s%N)" -lt "$deadline" ] || fail "gave up after ${seconds}s waiting for $what"
    sleep 0.05
  done
}

# start_quillmar NAME [ARGS...]: starts the program; its pid in $quillmar_pid,
# its error stream (log copy and bridge trace) in $session/NAME.err.
start_quillmar() {
  local name=$1; shift
  "$bin/quillmar" "$@" >"$session/$name.out" 2>"$session/$name.err" &
  quillmar_pid=$!
  trace_file=$session/$name.err
}

traced() { grep -qF -- "$1" "$trace_file"; }

# start_ready NAME [ARGS...]: start_quillmar, then wait until its tray icon,
# its shortcut and its recogniser are ready for a dictation.
start_ready() {
  start_quillmar "$@"
  wait_for 10 "the tray icon" "$tray" wait quillmar_main
  wait_for 10 "the shortcut" traced 'event shortcut null'
  wait_for 20 "the recogniser" traced '"model.status.ready"'
}

# start_typing_target: the X window the typed text arrives in; what it
# receives goes to $typed, its pid in $target_pid, its window in $target.
start_typing_target() {
  typed=$session/typed.txt
  "$bin/quillmar_test_window" "$typed" &
  target_pid=$!
  wait_for 10 "the typing target" xdotool search --name '^typing target$'
  target=$(xdotool search --name '^typing target$' | head -n1)
}

# The X window of the main panel or the overlay (by their sizes, both are "Quillmar").
window_of() {  # window_of main|overlay [--onlyvisible]
  local want=560; [ "$1" = overlay ] && want=170
  for id in $(xdotool search ${2:-} --name '^Quillmar$' 2>/dev/null); do
    if xwininfo -id "$id" 2>/dev/null | grep -q "Height: $want\$"; then echo "$id"; return 0; fi
  done
  return 1
}
visible() { window_of "$1" --onlyvisible >/dev/null; }
hidden() { ! visible "$1"; }

# A screenshot of one window, taken once it is not blank (a page paints a
# moment after its window is shown).
screenshot() {  # screenshot WINDOW_ID FILE
  # From the root window: the web view draws through the compositor path, so
  # the window's own contents read back black.
  local info x y w h spread=0 tries=0
  info=$(xwininfo -id "$1")
  x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
  y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
  w=$(awk '/Width:/ {print $2}' <<<"$info")
  h=$(awk '/Height:/ {print $2}' <<<"$info")
  while :; do
    import -window root -crop "${w}x${h}+${x}+${y}" +repage "$2"
    spread=$(convert "$2" -format '%[fx:standard_deviation]' info:)
    awk -v s="$spread" 'BEGIN { exit !(s > 0.02) }' && break
    tries=$((tries + 1))
    [ $tries -lt 50 ] || fail "$2 stays blank (deviation $spread)"
    sleep 0.1
  done
  note "screenshot $2 (deviation $spread)"
}

quit_from_tray() {
  "$tray" click quillmar_main Quit
  local status=0
  wait "$quillmar_pid" || status=$?
  [ "$status" -eq 0 ] || fail "Quit ended the program with $status"
  note "Quit ended the program with 0"
}

# Speech on the session's microphone: espeak-ng's voice as s16le 16 kHz mono,
# paced to real time (the pipe source is not clocked), then silence.
speak() {  # speak TEXT [SILENCE_SECONDS]
  espeak-ng -v en-us -s 150 --stdout "$1" \
    | sox -t wav - -r 16000 -c 1 -b 16 -e signed-integer -t raw - pad 0.3 "${2:-0.5}" \
    | pv -q -L 32000 >"$QUILLMAR_TEST_MIC"
}

# The generated test model (what it "hears" is "hello world" for any second of sound).
make_model() {
  models=$session/models
  /usr/bin/python3 "$source_dir/scripts/make_test_model.py" "$models" >/dev/null
  export QUILLMAR_MODELS=$models
}

write_settings() {  # write_settings JSON
  mkdir -p "$config_dir"
  printf '%s' "$1" >"$config_dir/settings.json"
}

# A click as a person makes it (the page wants the pointer there first).
click() {  # click WINDOW_ID X Y
  xdotool mousemove --window "$1" "$2" "$3" sleep 0.2 mousedown 1 sleep 0.1 mouseup 1
}
scroll_down() {  # scroll_down WINDOW_ID X Y
  xdotool mousemove --window "$1" "$2" "$3" sleep 0.2 click --repeat 10 --delay 50 5
}

# Waits until the window's picture stops changing (a scroll or a tab switch
# has finished drawing).
settle() {  # settle WINDOW_ID
  local info x y w h previous="" current tries=0
  info=$(xwininfo -id "$1")
  x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
  y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
  w=$(awk '/Width:/ {print $2}' <<<"$info")
  h=$(awk '/Height:/ {print $2}' <<<"$info")
  while [ $tries -lt 50 ]; do
    current=$(import -window root -crop "${w}x${h}+${x}+${y}" +repage rgb:- | md5sum)
    [ "$current" = "$previous" ] && return 0
    previous=$current
    tries=$((tries + 1))
    sleep 0.2
  done
}
