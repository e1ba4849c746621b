#!/usr/bin/env bash
# What the real program costs while it sits idle: starts `quillmar` in a
# private desktop session (Xvfb, D-Bus, PulseAudio, openbox), and reports
#   - exec -> tray ready (the "tray ready at" line of the bridge trace);
#   - the PSS and RSS of the program's whole process tree (the program and
#     the web and network processes it starts), summed from
#     /proc/PID/smaps_rollup, and its pages counted once (tree_memory.py),
#     after IDLE seconds with the panel never shown;
#   - the same while the panel is shown on its History tab, and again IDLE
#     seconds after it was hidden.
#
#   bench/linux/idle_memory.sh [BUILD_DIR] [IDLE_SECONDS]
#
# BUILD_DIR defaults to build/release, IDLE_SECONDS to 30. RUNS=N repeats the
# start-up figure N times (default 5) before the memory run.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
if [ -z "${QUILLMAR_SESSION_DIR:-}" ]; then
  exec "$source_dir/tests/linux/desktop-session.sh" "$0" "$@"
fi

bin=$(cd "${1:-$source_dir/build/release}" && pwd)
idle=${2:-30}
runs=${RUNS:-5}
tray="$source_dir/tests/linux/tray.sh"
session=$QUILLMAR_SESSION_DIR
export QUILLMAR_TRACE_BRIDGE=1

fail() { echo "idle_memory: $*" >&2; exit 1; }

wait_for() {  # wait_for SECONDS COMMAND...
  local deadline=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || fail "gave up waiting for: $*"
    sleep 0.02
  done
}

# The pid and every descendant of it.
tree_of() {
  local all=" $1 " grew=1 pid ppid
  while [ $grew = 1 ]; do
    grew=0
    for stat in /proc/[0-9]*/stat; do
      read -r pid _ _ ppid _ <"$stat" 2>/dev/null || continue
      case "$all" in *" $ppid "*) case "$all" in *" $pid "*) ;; *) all="$all$pid "; grew=1 ;; esac ;; esac
    done 2>/dev/null
  done
  echo $all
}

# One line per process of the tree, then the sums (kB). PSS shares each
# shared page among every process that maps it on the whole machine, so
# other programs using the same libraries (WebKit, GTK, Mesa) move it; the
# anonymous memory (heaps, buffers) is the program's own whatever else runs.
report() {  # report LABEL ROOT_PID
  local label=$1 total_pss=0 total_rss=0 total_anon=0 pss rss anon name member
  echo "== $label"
  for member in $(tree_of "$2"); do
    [ -r "/proc/$member/smaps_rollup" ] || continue
    read -r pss rss anon < <(awk '/^Pss:/ {p = $2} /^Rss:/ {r = $2} /^Anonymous:/ {a = $2} END {print p, r, a}' "/proc/$member/smaps_rollup")
    name=$(tr -d '\0' <"/proc/$member/comm")
    printf '   %-22s pid %-7s PSS %6d kB  anonymous %6d kB  RSS %6d kB\n' "$name" "$member" "$pss" "$anon" "$rss"
    total_pss=$((total_pss + pss)); total_rss=$((total_rss + rss)); total_anon=$((total_anon + anon))
  done
  printf '   %-22s             PSS %6d kB  anonymous %6d kB  RSS %6d kB  (PSS %.1f MB)\n' "tree" "$total_pss" \
    "$total_anon" "$total_rss" "$(awk -v k="$total_pss" 'BEGIN { print k / 1024 }')"
  # The same tree with each page counted once (root only).
  local distinct
  if distinct=$("$here/tree_memory.py" $(tree_of "$2") 2>/dev/null); then
    printf '   %-22s             %6d kB in distinct pages (%.1f MB)\n' "tree" "$distinct" \
      "$(awk -v k="$distinct" 'BEGIN { print k / 1024 }')"
  fi
}

# start NAME: execs the program from a shell that notes the time just before.
start() {
  bash -c 'echo "${EPOCHREALTIME/./}" >"$1"; exec "$2"' _ "$session/$1.exec" "$bin/quillmar" \
    >"$session/$1.out" 2>"$session/$1.err" &
  pid=$!
  wait_for 20 grep -q "tray ready at" "$session/$1.err"
  local exec_us ready_ns
  exec_us=$(cat "$session/$1.exec")
  ready_ns=$(grep -o "tray ready at [0-9]*" "$session/$1.err" | head -n1 | awk '{print $4}')
  startup_ms=$(awk -v r="$ready_ns" -v e="$exec_us" 'BEGIN { printf "%.0f", (r / 1000 - e) / 1000 }')
}

quit() {
  "$tray" click quillmar_main Quit
  wait "$pid" || true
}

echo "== exec -> tray ready ($runs starts)"
figures=()
for ((i = 1; i <= runs; i++)); do
  start "startup$i"
  figures+=("$startup_ms")
  quit
done
echo "   ${figures[*]} ms"

start idle
wait_for 10 "$tray" wait quillmar_main
sleep "$idle"
report "idle ${idle}s, the panel never shown" "$pid"

# A second start shows the first one's panel; then its History tab.
"$bin/quillmar" >/dev/null 2>&1 || fail "the second start failed"
wait_for 10 sh -c "xdotool search --onlyvisible --name '^Quillmar\$'"
main=$(xdotool search --onlyvisible --name '^Quillmar$' | head -n1)
wait_for 10 grep -q "answer main .* ok" "$session/idle.err"
sleep 2
xdotool mousemove --window "$main" 388 62 sleep 0.2 click 1
sleep 5
report "the panel shown on its History tab" "$pid"

# Closing it as a person does (the window manager's Alt+F4) only hides it.
xdotool windowactivate --sync "$main" key alt+F4
wait_for 5 sh -c "! xdotool search --onlyvisible --name '^Quillmar\$' | grep -qx '$main'"
sleep "$idle"
report "idle ${idle}s after the panel was hidden" "$pid"
if grep -q "page of main released" "$session/idle.err"; then echo "   (the panel's page was released)"; fi
quit
