#!/usr/bin/env bash
# The shortcut held by another X client: every start-up attempt reports
# "error.shortcutInUse" with the shortcut as the user wrote it.
source "$(dirname "$0")/lib.sh"

"$bin/quillmar_test_window" "$session/typed.txt" --grab-ctrl-shift d &
holder=$!
wait_for 10 "the other client" xdotool search --name '^typing target$'

start_quillmar taken
wait_for 10 "the tray icon" "$tray" wait quillmar_main
expected='event shortcut {"code":"error.shortcutInUse","params":{"shortcut":"Ctrl+Shift+D"}}'
wait_for 10 "error.shortcutInUse" traced "$expected"
# Twelve attempts about 250 ms apart, each reported.
wait_for 10 "twelve attempts" sh -c "[ \$(grep -cF -- '$expected' '$trace_file') -ge 12 ]"
sleep 0.5
[ "$(grep -cF -- "$expected" "$trace_file")" -eq 12 ] || fail "$(grep -cF -- "$expected" "$trace_file") attempts"
note "twelve attempts, each answered error.shortcutInUse"
kill "$holder"
quit_from_tray
echo "shortcut-in-use: passed"
