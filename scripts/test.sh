#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds, runs every test, then runs the
# threaded tests again under ThreadSanitizer and gives every fuzz target a short run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
# Each phase's wall time, printed as it ends and again at the close.
phase_start=$SECONDS
phase_times=()
phase_done() {
  phase_times+=("$1: $((SECONDS - phase_start)) s")
  echo "== $1 took $((SECONDS - phase_start)) s"
  phase_start=$SECONDS
}
trap 'printf "phase times: %s\n" "${phase_times[*]:-none}"' EXIT

"$root/scripts/install.sh"
phase_done install

# The tree checks come before the build, so that a stray call or include fails in seconds.
# System calls stay in platforms/ and support/ (read from the sources alone).
"$root/scripts/check_os_calls.py" "$root"
# What the programs make is private whatever the umask: folders and files only through support's makers.
"$root/scripts/check_file_creation.py" "$root"
# Every #include stays within what its library links (the map is written when the build is configured).
# build/ is configured as scripts/run.sh configures it, so that either script after the other
# compiles nothing again.
build_flags=(-DVORLANG_WERROR=ON -DVORLANG_BENCHMARKS=ON)
cmake -S "$root" -B "$root/build" -G Ninja "${build_flags[@]}" > /dev/null
"$root/scripts/check_includes.py" "$root" "$root/build/include_map.json" "$root/scripts/include_waivers.txt"
phase_done "tree checks"

# Our own targets build with warnings as errors here; bundled third-party code stays quiet.
BUILD_DIR=$root/build "$root/scripts/build.sh" "${build_flags[@]}"
# The Windows compile checks: every source of the program but the exceptions listed in
# scripts/windows_exclusions.txt (empty without the MinGW-w64 cross compiler).
cmake --build "$root/build" -j "$jobs" --target mingw_checks
"$root/scripts/check_tests.py" "$root/build"
"$root/scripts/check_tile_config.py" "$root/build"
phase_done build
(cd "$root/build" && ctest --output-on-failure -j "$jobs")
phase_done tests

if [ "${SKIP_TSAN:-0}" != 1 ]; then
  tsan=$root/build-tsan
  cmake -S "$root" -B "$tsan" -G Ninja -DVORLANG_TSAN=ON -DVORLANG_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Debug
  cmake --build "$tsan" -j "$jobs" --target threaded_tests
  phase_done "ThreadSanitizer build"
  (cd "$tsan" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
     ctest --output-on-failure -j "$jobs" -L threads --timeout 600)
  phase_done "ThreadSanitizer tests"
fi

if [ "${SKIP_FUZZ:-0}" != 1 ]; then
  fuzz=$root/build-fuzz
  CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz" -G Ninja -DVORLANG_FUZZ=ON -DVORLANG_BENCHMARKS=OFF \
    -DCMAKE_BUILD_TYPE=Debug
  cmake --build "$fuzz" -j "$jobs" --target fuzz_targets
  phase_done "fuzz build"
  (cd "$fuzz" && ctest --output-on-failure -j "$jobs" -L fuzz)
  phase_done "fuzz runs"
fi
