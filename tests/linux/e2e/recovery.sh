#!/usr/bin/env bash
# A dictation killed with SIGKILL mid-recording leaves its chunk texts in
# "session-in-progress.txt"; the next start recovers them into
# "session-recovered.txt" and the "recovered_session" command answers them.
source "$(dirname "$0")/lib.sh"
make_model
write_settings '{"shortcut":"Ctrl+Shift+D","hold_mode":true,"device":"","show_overlay":true,"telemetry_enabled":false,"language":"auto"}'

start_ready killed

xdotool keydown ctrl+shift+d
wait_for 5 "recording" traced 'event recording true'
# Past eight seconds a pause of 0.7 s cuts a chunk, which is recognised and
# written to the session file at once.
speak "This is a long dictation. It goes on for a while, so that the first part of it is cut off and kept while the rest is still being recorded." 1.5 &
speaker=$!
progress=$data_dir/session-in-progress.txt
wait_for 30 "a chunk text in the session file" grep -q 'hello world' "$progress"
kill -KILL "$quillmar_pid"
wait "$quillmar_pid" 2>/dev/null || true
xdotool keyup d keyup shift keyup ctrl
wait "$speaker" 2>/dev/null || true
note "killed mid-recording; $progress holds: $(cat "$progress")"

start_quillmar recovered --settings
wait_for 10 "the tray icon" "$tray" wait quillmar_main
recovered=$data_dir/session-recovered.txt
wait_for 10 "session-recovered.txt" grep -q 'hello world' "$recovered"
wait_for 10 "the recovered_session answer" sh -c "id=\$(grep -oE '^\[bridge\] invoke main [0-9]+ recovered_session ' '$trace_file' | head -n1 | cut -d' ' -f4); [ -n \"\$id\" ] && grep -q \"^\[bridge\] answer main \$id ok \\\"hello world\" '$trace_file'"
wait_for 5 "the panel" visible main
screenshot "$(window_of main --onlyvisible)" "$shots/main-panel-recovered.png"
note "recovered: $(cat "$recovered")"
quit_from_tray
echo "recovery: passed"
