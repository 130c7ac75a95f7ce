#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds, runs every test, then runs the
# threaded tests again under ThreadSanitizer and gives every fuzz target a short run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
"$root/scripts/install.sh"

# Our own targets build with warnings as errors here; bundled third-party code stays quiet.
BUILD_DIR=$root/build "$root/scripts/build.sh" -DVORLANG_WERROR=ON
# The Windows compile checks (empty without the MinGW-w64 cross compiler).
cmake --build "$root/build" -j "$jobs" --target mingw_checks
"$root/scripts/check_tests.py" "$root/build"
(cd "$root/build" && ctest --output-on-failure -j "$jobs")

if [ "${SKIP_TSAN:-0}" != 1 ]; then
  tsan=$root/build-tsan
  cmake -S "$root" -B "$tsan" -G Ninja -DVORLANG_TSAN=ON -DVORLANG_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Debug
  cmake --build "$tsan" -j "$jobs" --target threaded_tests
  (cd "$tsan" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
     ctest --output-on-failure -j "$jobs" -L threads --timeout 600)
fi

if [ "${SKIP_FUZZ:-0}" != 1 ]; then
  fuzz=$root/build-fuzz
  CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz" -G Ninja -DVORLANG_FUZZ=ON -DVORLANG_BENCHMARKS=OFF \
    -DCMAKE_BUILD_TYPE=Debug
  cmake --build "$fuzz" -j "$jobs" --target fuzz_targets
  (cd "$fuzz" && ctest --output-on-failure -j "$jobs" -L fuzz)
fi
