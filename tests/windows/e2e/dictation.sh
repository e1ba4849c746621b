#!/usr/bin/env bash
# The Windows program as a user gets it, under Wine: the installer installs it
# quietly into a fresh prefix whose user name is not ASCII; the installed
# quillmar.exe finds the generated test model through QUILLMAR_MODELS, and a
# shortcut pressed with xdotool (hold mode, then click mode) records speech
# from the session's PulseAudio through WASAPI; the text arrives in a Win32
# window and in the history. A second start shows the first one's panel and
# ends with 0, the tray menu's Quit ends the program with 0, and the
# uninstaller removes what the installer put there. Wine has no WebView2
# runtime: the windows have no pages, which this test does not need.
# Runs inside tests/linux/desktop-session.sh; QUILLMAR_BIN_DIR is the Windows
# build folder and QUILLMAR_INSTALLER the installer in it.
source "$(dirname "$0")/../../linux/e2e/lib.sh"
installer=${QUILLMAR_INSTALLER:?QUILLMAR_INSTALLER names the installer}
wine_run="$source_dir/scripts/wine-run.sh"

export WINEPREFIX=$session/wine
# No menu entries in the session's home, no debugger waiting on a crash.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d;winemenubuilder.exe=d"
# Wine reads the user name in the locale's character set.
export LC_ALL=C.UTF-8 USER=zoë LOGNAME=zoë
profile=$WINEPREFIX/drive_c/users/$USER
profile_win="C:\\users\\$USER"
config_dir=$profile/AppData/Roaming/com.quillmar.app
data_dir=$profile/AppData/Local/com.quillmar.app
install_dir=$profile/AppData/Local/Programs/Quillmar
program_win="$profile_win\\AppData\\Local\\Programs\\Quillmar\\quillmar.exe"
start_menu_entry="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Quillmar.lnk"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillmar'
installed_files=(quillmar.exe quillmar-model-check.exe sherpa-onnx-c-api.dll onnxruntime.dll
                 onnxruntime_providers_shared.dll libwebview.dll uninstall.exe)

# On the way out: what the program wrote when the test failed, and no Wine
# process left behind (the session's display and folder go next).
trace_file=
finish() {
  local status=$?
  if [ "$status" -ne 0 ] && [ -n "$trace_file" ] && [ -f "$trace_file" ]; then
    echo "-- the program's error stream ($trace_file):" >&2
    tail -n 40 "$trace_file" >&2
  fi
  wineserver -k 2>/dev/null || true
  exit "$status"
}
trap finish EXIT

windows_path() { printf 'Z:%s' "${1//\//\\}"; }
registry_has() { "$wine_run" reg query "$@" >/dev/null 2>&1; }

# start_installed NAME: the installed program; its pid in $quillmar_pid, its
# error stream (log copy and bridge trace) in $session/NAME.err.
start_installed() {
  "$wine_run" "$program_win" >"$session/$1.out" 2>"$session/$1.err" &
  quillmar_pid=$!
  trace_file=$session/$1.err
}

# The message box that says the pages cannot be shown (Wine has no WebView2):
# shown "Quillmar" window of neither the panel's nor the overlay's height.
message_box() {
  local id
  for id in $(xdotool search --onlyvisible --name '^Quillmar$' 2>/dev/null); do
    xwininfo -id "$id" 2>/dev/null | grep -q 'Height: \(560\|170\)$' || { echo "$id"; return 0; }
  done
  return 1
}
no_message_box() { ! message_box; }

wait_until_ready() {
  wait_for 30 "the shortcut" traced 'event shortcut null'
  wait_for 30 "the recogniser" traced '"model.status.ready"'
  traced "model found at $QUILLMAR_MODELS\\" || fail "the model was not taken from QUILLMAR_MODELS"
  wait_for 10 "the overlay window" window_of overlay
  hidden overlay || fail "the overlay is shown before a dictation"
  # The user reads it and closes it; otherwise it could take the focus
  # from the target in the middle of a dictation.
  wait_for 20 "the message about the missing pages" message_box
  xdotool windowactivate --sync "$(message_box)" key Return
  wait_for 10 "the message box to close" no_message_box
}

# Wine's own notification area is a window of explorer.exe: a right click on
# the icon opens the program's menu, and a click on its last item, "Quit",
# ends the program.
tray_menu() {  # the X window of the program's open menu: its only shown one without a title
  local id
  for id in $(xwininfo -root -tree | grep '"quillmar.exe"' | grep -v '"Quillmar"\|Default IME' \
                | awk '{print $1}'); do
    if xwininfo -id "$id" 2>/dev/null | grep -q IsViewable; then echo "$id"; return 0; fi
  done
  return 1
}
ended() { local state; state=$(ps -o stat= -p "$1") || return 0; [[ $state == Z* ]]; }
quit_from_wine_tray() {
  local area menu
  area=$(xdotool search --name '^Wine System Tray$' | head -n1)
  [ -n "$area" ] || fail "no Wine notification area"
  xdotool mousemove --window "$area" 10 10 sleep 0.2 click 3
  wait_for 10 "the tray menu" tray_menu
  menu=$(tray_menu)
  eval "$(xdotool getwindowgeometry --shell "$menu")"
  xdotool mousemove --window "$menu" 30 $((HEIGHT - 10)) sleep 0.2 click 1
  wait_for 30 "the program to end after Quit" ended "$quillmar_pid"
  local status=0
  wait "$quillmar_pid" || status=$?
  [ "$status" -eq 0 ] || fail "Quit ended the program with $status"
  note "Quit ended the program with 0"
}

focus_target() {
  xdotool windowactivate --sync "$target"
  wait_for 5 "the target to have the focus" sh -c "[ \"\$(xdotool getactivewindow)\" = $target ]"
}

# The history gains a line per dictation.
history=$data_dir/dictation-history.jsonl
history_lines() { if [ -f "$history" ]; then grep -c '"text":"hello world"' "$history"; else echo 0; fi; }
history_has() { [ "$(history_lines)" -eq "$1" ]; }

# 1. A silent install into a fresh prefix.
"$wine_run" "$installer" /quiet || fail "the quiet install ended with $?"
for name in "${installed_files[@]}"; do
  [ -f "$install_dir/$name" ] || fail "the install lacks $name"
done
[ -f "$start_menu_entry" ] || fail "no Start menu entry"
"$wine_run" reg query "$uninstall_key" /v InstallLocation 2>/dev/null | grep -qF "Programs\\Quillmar" \
  || fail "no Apps entry naming the install folder"
note "installed into $install_dir"

make_model
export QUILLMAR_MODELS=$(windows_path "$models")
write_settings '{"shortcut":"Ctrl+Shift+D","hold_mode":true,"device":"","show_overlay":true,"telemetry_enabled":false,"language":"auto"}'

typed=$session/typed.txt
"$wine_run" "$bin/quillmar_test_window.exe" "$(windows_path "$typed")" &
target_pid=$!
wait_for 20 "the typing target" xdotool search --name '^typing target$'
target=$(xdotool search --name '^typing target$' | head -n1)

# 2. Hold mode: recording while the shortcut is held.
start_installed hold
wait_until_ready
focus_target
xdotool keydown ctrl+shift+d
wait_for 5 "recording" traced 'event recording true'
wait_for 5 "the overlay" visible overlay
speak "Hello world, this is a dictation test." 0.5
xdotool keyup d keyup shift keyup ctrl
wait_for 5 "the end of the recording" traced 'event recording false'
wait_for 20 "the typed text" grep -qx 'hello world' "$typed"
wait_for 5 "the typed event" traced 'event typed "hello world"'
wait_for 5 "the history line" history_has 1
wait_for 5 "the overlay to hide" hidden overlay
note "hold mode typed: $(cat "$typed")"

# 3. A second start hands over to the first: its panel shows, and it ends with 0.
hidden main || fail "the panel is shown before a second start"
status=0
"$wine_run" "$program_win" >"$session/second.out" 2>"$session/second.err" || status=$?
[ "$status" -eq 0 ] || fail "the second start ended with $status"
wait_for 10 "the first one's panel" visible main
kill -0 "$quillmar_pid" || fail "the first instance ended"
note "a second start showed the panel and ended with 0"
quit_from_wine_tray

# 4. Click mode: one press starts, the next one stops.
write_settings '{"shortcut":"Ctrl+Shift+D","hold_mode":false,"device":"","show_overlay":true,"telemetry_enabled":false,"language":"auto"}'
start_installed click
wait_until_ready
focus_target
xdotool key ctrl+shift+d
wait_for 5 "recording" traced 'event recording true'
speak "Hello world, this is a dictation test." 0.5
traced 'event recording false' && fail "click mode stopped on the key's release"
xdotool key ctrl+shift+d
wait_for 5 "the end of the recording" traced 'event recording false'
wait_for 20 "the second typed text" grep -q 'hello world.*hello world' "$typed"
wait_for 5 "the second history line" history_has 2
note "click mode typed: $(cat "$typed")"
quit_from_wine_tray

# 5. The uninstaller removes the program and its entries; the user's
# settings and history stay.
kill "$target_pid"
wait "$target_pid" 2>/dev/null || true
registry_has 'HKCU\Software\Quillmar' || fail "the install left no key of its own"
"$wine_run" "$install_dir/uninstall.exe" /S || fail "the uninstaller ended with $?"
# It runs on from a copy of itself, and removes the folder before the Start
# menu entry and the keys: the prefix's last process has to end first.
timeout 60 wineserver -w || fail "the uninstaller did not end"
[ ! -e "$install_dir" ] || fail "the install folder stays: $(ls "$install_dir")"
[ ! -e "$start_menu_entry" ] || fail "the Start menu entry stays"
! registry_has "$uninstall_key" || fail "the Apps entry stays"
! registry_has 'HKCU\Software\Quillmar' || fail "the program's key stays"
[ -f "$config_dir/settings.json" ] || fail "the uninstaller removed the settings"
history_has 2 || fail "the uninstaller touched the history"
note "uninstalled"
echo "windows dictation: passed"
