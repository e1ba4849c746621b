#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
cmake --preset release
cmake --build --preset release
program=build/release/quillmar
if [ ! -x "$program" ]; then
  echo "run: the desktop host is not part of this build yet; only the core library and its tests are" >&2
  exit 1
fi
exec "$program" "$@"
