#!/usr/bin/env bash
# A dictation in hold mode: the shortcut pressed with xdotool records the
# PulseAudio microphone (espeak-ng speech), the overlay shows and hides, and
# the recognised text (the generated test model hears "hello world") is typed
# into a real X window and lands in the history.
source "$(dirname "$0")/lib.sh"
make_model
write_settings '{"shortcut":"Ctrl+Shift+D","hold_mode":true,"device":"","show_overlay":true,"telemetry_enabled":false,"language":"auto"}'

start_typing_target

start_ready dictation
wait_for 10 "the overlay window" window_of overlay
hidden overlay || fail "the overlay is shown before a dictation"

xdotool windowactivate --sync "$target"
wait_for 5 "the target to have the focus" sh -c "[ \"\$(xdotool getactivewindow)\" = $target ]"

xdotool keydown ctrl+shift+d
wait_for 5 "recording" traced 'event recording true'
wait_for 5 "the overlay" visible overlay
speak "Hello world, this is a dictation test." 0.5
screenshot "$(window_of overlay --onlyvisible)" "$shots/overlay.png"
xdotool keyup d keyup shift keyup ctrl
wait_for 5 "the end of the recording" traced 'event recording false'

wait_for 20 "the typed text" grep -qx 'hello world' "$typed"
wait_for 5 "the typed event" traced 'event typed "hello world"'
history=$data_dir/dictation-history.jsonl
wait_for 5 "the history line" grep -q '"text":"hello world"' "$history"
wait_for 5 "the overlay to hide" hidden overlay
note "typed: $(cat "$typed"); history: $(tail -n1 "$history")"

kill "$target_pid"
quit_from_tray
echo "dictation: passed"
