#!/usr/bin/env bash
# A program run through scripts/wine-run.sh with its error stream on a pipe
# (ctest reads every test's output through a pipe) is the first of a fresh Wine server, so Wine's
# own service processes start on its behalf. Once it has ended, while another
# program keeps the server up, nothing may still hold its output open: ctest
# waits for every writer to close the pipe, and would count the whole run against
# the test that happened to come first.
#   wine-run-stderr.sh WINE_RUN PROBE
set -euo pipefail
wine_run=${1:?WINE_RUN names scripts/wine-run.sh}
probe=${2:?PROBE names the probe program}

work=$(mktemp -d)
keeper=
cleanup() {
  [ -n "$keeper" ] && kill "$keeper" 2>/dev/null
  WINEPREFIX=$work/wine wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export WINEPREFIX=$work/wine

# holders PATH: the processes with PATH open, one "pid name" a line.
holders() {
  local fd pid
  for fd in /proc/[0-9]*/fd/*; do
    if [ "$(readlink "$fd" 2>/dev/null)" = "$1" ]; then
      pid=${fd#/proc/}; pid=${pid%%/*}
      echo "$pid $(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")"
    fi
  done | sort -u
}

# in_prefix NAME: whether a process of that name runs in this prefix.
in_prefix() {
  local pid
  for pid in $(pgrep -f "$1" -u "$(id -u)"); do
    tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qx "WINEPREFIX=$WINEPREFIX" && return 0
  done
  return 1
}

# A prefix of its own, made on first use; then no server runs for it.
"$wine_run" "$probe" echo made >/dev/null 2>&1 || [ $? -eq 7 ]
wineserver -w

mkfifo "$work/stdout" "$work/stderr"
cat "$work/stdout" >"$work/stdout.txt" &
out_reader=$!
cat "$work/stderr" >"$work/stderr.txt" &
err_reader=$!
"$wine_run" "$probe" hold quillmar-stderr-first 5 >"$work/stdout" 2>"$work/stderr" &
first=$!
# Wine's services run before the probe's own code starts; once they do, a
# quiet program keeps the server up past the probe's end.
for _ in $(seq 100); do
  in_prefix 'services\.exe' && break
  sleep 0.1
done
"$wine_run" "$probe" hold quillmar-stderr-keeper 60 </dev/null >/dev/null 2>&1 &
keeper=$!
status=0
wait "$first" || status=$?
[ "$status" -eq 0 ] || { echo "the probe ended with $status" >&2; exit 1; }

for stream in stdout stderr; do
  left=$(holders "$work/$stream" | grep -v -e "^$out_reader " -e "^$err_reader " || true)
  if [ -n "$left" ]; then
    echo "the probe's $stream is still held open after it ended, by:" >&2
    echo "$left" >&2
    exit 1
  fi
done
wait "$out_reader" "$err_reader"
echo "the probe's output streams closed with it"
