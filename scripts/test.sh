#!/usr/bin/env bash
# Everything the tests need, then every test: installs what is missing,
# builds with warnings as errors and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
cmake --preset dev
cmake --build --preset dev
ctest --preset dev "$@"
# The core tests again under ThreadSanitizer: a data race between the
# program's threads fails the run (tests/tsan.supp lists what is not ours).
cmake --preset tsan
cmake --build --preset tsan
ctest --preset tsan
# Then every fuzz target for a bounded time on its corpus, side by side
# (scripts/fuzz.sh; QUILLMAR_FUZZ_SECONDS=0 leaves them out).
fuzz_seconds="${QUILLMAR_FUZZ_SECONDS:-30}"
if [ "$fuzz_seconds" -gt 0 ]; then
  # A fixed seed: the same inputs on every run, so a red run can be repeated.
  QUILLMAR_FUZZ_SEED="${QUILLMAR_FUZZ_SEED:-1}" bash scripts/fuzz.sh "$fuzz_seconds"
fi

# The Windows cross build; its tests run under Wine, on a virtual display
# of their own for the clipboard and input tests.
cmake --preset windows
cmake --build --preset windows
xvfb-run -a -s "-screen 0 1280x800x24" ctest --preset windows
