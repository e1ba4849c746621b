#!/usr/bin/env bash
# Hold mode as people use it: the letter of Ctrl+Shift+D is let go first and
# Ctrl+Shift stay held past the modifier wait. The text still arrives exactly
# (no Ctrl+H, Ctrl+E, ... in the window) and the typed "d" does not start a
# recording of its own.
source "$(dirname "$0")/lib.sh"
make_model
write_settings '{"shortcut":"Ctrl+Shift+D","hold_mode":true,"device":"","show_overlay":true,"telemetry_enabled":false,"language":"auto"}'

start_typing_target

start_ready held
xdotool windowactivate --sync "$target"
wait_for 5 "the target to have the focus" sh -c "[ \"\$(xdotool getactivewindow)\" = $target ]"

xdotool keydown ctrl+shift+d
wait_for 5 "recording" traced 'event recording true'
speak "Hello world, this is a dictation test." 0.5
xdotool keyup d
wait_for 5 "the end of the recording" traced 'event recording false'
wait_for 20 "the typed event" traced 'event typed "hello world"'
# Still held a moment after the text went out.
sleep 0.5
xdotool keyup shift keyup ctrl

wait_for 5 "the typed text" grep -qx 'hello world' "$typed"
sleep 0.5
[ "$(cat "$typed")" = "hello world" ] || fail "the window holds '$(cat "$typed")'"
starts=$(grep -c 'event recording true' "$trace_file" || true)
[ "$starts" -eq 1 ] || fail "$starts recordings started, the typed text started one of its own"
note "typed with Ctrl+Shift held: $(cat "$typed")"

kill "$target_pid"
quit_from_tray
echo "held-modifiers: passed"
