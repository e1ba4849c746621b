#!/usr/bin/env bash
# One instance: a second start shows the first one's panel and ends with 0;
# the panel's pages come from the asset table and their start-up reads are
# answered; Save writes settings.json; the tray's Quit ends the program with 0.
source "$(dirname "$0")/lib.sh"

start_quillmar first
wait_for 10 "the tray icon" "$tray" wait quillmar_main
[ "$("$tray" title quillmar_main)" = "Quillmar — Ctrl+Shift+D" ] || fail "tooltip: $("$tray" title quillmar_main)"
wait_for 10 "the main panel window" window_of main
hidden main || fail "the main panel is shown at start"

# The second start wakes the first and ends at once.
started=$(date +%s%N)
"$bin/quillmar" >"$session/second.err" 2>&1 || fail "the second start ended with $?"
note "second start ended with 0 after $(( ($(date +%s%N) - started) / 1000000 )) ms"
wait_for 5 "the panel to be shown" visible main
main=$(window_of main --onlyvisible)

# The start-up reads of the page, each answered.
for command in load_settings list_devices shortcut_error autostart_status app_version voice_status recovered_session dictation_state; do
  wait_for 10 "an answer to $command" sh -c "id=\$(grep -oE '^\[bridge\] invoke main [0-9]+ $command ' '$trace_file' | head -n1 | cut -d' ' -f4); [ -n \"\$id\" ] && grep -q \"^\[bridge\] answer main \$id ok \" '$trace_file'"
done
note "the start-up reads were answered"
sleep 0.5
screenshot "$main" "$shots/main-panel.png"

# Save on the Settings tab writes the settings file.
[ ! -e "$config_dir/settings.json" ] || fail "settings.json exists before Save"
# (A busy machine may lose a click or finish scrolling late: try again.)
for attempt in 1 2 3; do
  click "$main" 283 62
  settle "$main"
  scroll_down "$main" 225 350
  settle "$main"
  [ "$attempt" -gt 1 ] || screenshot "$main" "$shots/main-panel-settings.png"
  click "$main" 402 488
  poll 4 test -s "$config_dir/settings.json" && break
done
test -s "$config_dir/settings.json" || fail "Save wrote no settings.json"
grep -qF '"shortcut": "Ctrl+Shift+D"' "$config_dir/settings.json" || fail "settings.json: $(cat "$config_dir/settings.json")"
traced "answer main" || fail "no answers traced"
note "Save wrote $(cat "$config_dir/settings.json")"

# The start-at-log-on switch writes the XDG autostart entry.
entry=$XDG_CONFIG_HOME/autostart/quillmar.desktop
for attempt in 1 2 3; do
  click "$main" 408 405
  poll 4 test -s "$entry" && break
done
test -s "$entry" || fail "no autostart entry"
grep -q "^Exec=\"$bin/quillmar\"\$" "$entry" || fail "autostart entry: $(cat "$entry")"
for attempt in 1 2 3; do
  click "$main" 408 405
  poll 4 test ! -e "$entry" && break
done
test ! -e "$entry" || fail "the autostart entry stays"
note "the start-at-log-on switch wrote and removed the autostart entry"

# Closing the panel only hides it.
xdotool key --window "$main" alt+F4 || true
"$tray" click quillmar_main Settings
wait_for 5 "the panel again" visible main
quit_from_tray
echo "panel: passed"
