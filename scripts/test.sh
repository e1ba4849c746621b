#!/usr/bin/env bash
# Everything the tests need, then every test: installs what is missing,
# builds with warnings as errors and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
cmake --preset dev
cmake --build --preset dev
ctest --preset dev "$@"
