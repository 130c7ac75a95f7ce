#!/usr/bin/env bash
# A short run of one fuzz target: its seed inputs, then mutations until RUNS inputs or SECONDS.
# New inputs go to WORK_DIR/corpus, never into the committed seeds; a crashing input is kept
# in WORK_DIR as crash-*, leak-*, oom-* or timeout-* with the stack on standard error.
# The mutation seed is fixed (FUZZ_SEED, default 1) so that a run repeats exactly.
# usage: smoke.sh FUZZER SEED_DIR WORK_DIR RUNS SECONDS
set -euo pipefail
fuzzer=$1 seeds=$2 work=$3 runs=$4 seconds=$5
rm -rf "$work"
mkdir -p "$work/corpus"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
exec "$fuzzer" -runs="$runs" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -seed="${FUZZ_SEED:-1}" -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "$seeds"
