#!/bin/sh
# The live benchmark's end-of-phrase-to-line figures at one thread count, pinned to the
# processors named, with the best kernels this processor runs or with AVX2 alone: ggml's
# haswell variant only (the program runs from a scratch folder holding just that module) and the
# translator held to its avx2 kernels. ONNX Runtime (Parakeet and the speaker model) always picks
# its own kernels from the processor; nothing outside it holds them down.
#
#   benchmarks/engine_live/live_latency.sh build avx2 2 6,7
#   benchmarks/engine_live/live_latency.sh build best 4 4-7 --benchmark_filter=DefaultLevel
#
# Arguments: the build folder, best|avx2, the threads, the processors (taskset's list), then any
# arguments for the benchmark; by default it runs Whisper base (language given, the full window)
# and the default level, both without partial transcripts. VORLANG_LIVE_BENCH_SECONDS is passed on.
set -eu
if [ $# -lt 4 ]; then
  echo "usage: $0 BUILD best|avx2 THREADS CPUS [benchmark arguments]" >&2
  exit 2
fi
build=$1 mode=$2 threads=$3 cpus=$4
shift 4
program="$build/benchmarks/engine_live_benchmark"
[ -x "$program" ] || { echo "no $program: build the engine_live_benchmark target first" >&2; exit 1; }
# The default level's real-size models are made once, by their own target.
cmake --build "$build" --target engine_live_benchmark_models
if [ $# -eq 0 ]; then
  set -- '--benchmark_filter=BM_ReplayPhraseEndToLine/detect:0/fit:0/partials:0|BM_DefaultLevelPhraseEndToLine/partials:0'
fi
case "$mode" in
  best)
    unset RIRAZOZADEZ_MARIAN_CPU || true
    ;;
  avx2)
    scratch=$(mktemp -d /tmp/live-latency.XXXXXX)
    trap 'rm -rf "$scratch"' EXIT INT TERM
    cp "$program" "$scratch/"
    cp "$build/bin/libggml-cpu-haswell.so" "$scratch/"
    program="$scratch/engine_live_benchmark"
    RIRAZOZADEZ_MARIAN_CPU=avx2
    export RIRAZOZADEZ_MARIAN_CPU
    ;;
  *)
    echo "mode must be best or avx2" >&2
    exit 2
    ;;
esac
VORLANG_LIVE_BENCH_THREADS=$threads
export VORLANG_LIVE_BENCH_THREADS
echo "load: $(uptime)" >&2
taskset -c "$cpus" "$program" "$@"
