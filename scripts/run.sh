#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program with the given arguments.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install.sh"
BUILD_DIR=$root/build "$root/scripts/build.sh" -DVORLANG_BENCHMARKS=OFF
exec "$root/build/vorlang/app/rirazozadez" "$@"
