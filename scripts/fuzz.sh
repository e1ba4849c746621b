#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs them side by side, each for the given
# number of seconds on its corpus, with the shared dictionary.
#
#   scripts/fuzz.sh [seconds] [target ...]      (default: 30 s, every target)
#
# New inputs go to build/fuzz/corpus/<target> (the committed seeds in
# fuzz/corpus/<target> are only read); a finding is written to
# build/fuzz/findings/ and fails the run. fuzz/<target>.options holds a
# target's own extra flags. QUILLMAR_FUZZ_JOBS caps how many
# targets run at once (default: the number of cores); QUILLMAR_FUZZ_SEED
# fixes libFuzzer's random seed, so a run can be repeated.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-30}"
shift || true

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

build=build/fuzz
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi
jobs="${QUILLMAR_FUZZ_JOBS:-$(nproc)}"
mkdir -p "$build/findings" "$build/logs"
# The targets that run a whole app make and remove a folder per input: in
# memory when the machine has /dev/shm, which is many times faster.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  TMPDIR="$(mktemp -d /dev/shm/quillmar-fuzz-XXXXXX)"
  export TMPDIR
  trap 'rm -rf "$TMPDIR"' EXIT
fi

run_one() {
  local target="$1"
  mkdir -p "$build/corpus/$target" "fuzz/corpus/$target"
  # fuzz/<target>.options: extra libFuzzer flags of that target.
  local options=()
  [ -f "fuzz/$target.options" ] && read -r -a options <"fuzz/$target.options"
  [ -n "${QUILLMAR_FUZZ_SEED:-}" ] && options+=("-seed=$QUILLMAR_FUZZ_SEED")
  # Findings are written as findings/<target>-crash-<hash> (or -leak-, -timeout-, -oom-).
  "$build/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -dict=fuzz/dict/quillmar.dict -print_final_stats=1 "${options[@]}" \
    -artifact_prefix="$build/findings/$target-" \
    "$build/corpus/$target" "fuzz/corpus/$target" >"$build/logs/$target.log" 2>&1
}

pids=()
names=()
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_one "$target" &
  pids+=($!)
  names+=("$target")
done

failed=0
printf '%-20s %12s %8s  %s\n' target executions edges result
for i in "${!pids[@]}"; do
  target="${names[$i]}"
  log="$build/logs/$target.log"
  result=ok
  if ! wait "${pids[$i]}"; then
    result="FINDING (see $log)"
    failed=1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  edges=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  printf '%-20s %12s %8s  %s\n' "$target" "${runs:-?}" "${edges:-?}" "$result"
done
if [ "$failed" -ne 0 ]; then
  echo "fuzz: a target found a fault; its input is in $build/findings/" >&2
  for log in "$build"/logs/*.log; do
    grep -q -E 'ERROR: |property failed|runtime error' "$log" && { echo "== $log" >&2; grep -E -A12 'ERROR: |property failed|runtime error' "$log" | head -40 >&2; }
  done
  exit 1
fi
