#!/usr/bin/python3
"""Runs marian_translate_benchmark once per kernel level, the levels interleaved round after round,
and prints each cell's time per sentence at every level with the ratios between levels.

A level is held down with RIRAZOZADEZ_MARIAN_CPU, which a process reads once, so each level runs
in its own process; interleaving the levels in every round keeps a busy machine's load from
favouring one of them. Each cell's figure is its best round. The one-thread cells are also given
as the calling thread's processor time ("(cpu)"), which other processes' load hardly changes.

The level holds down the translator's own kernels only; ggml (which runs the products at the
baseline level) loads its best variant for the processor unless --ggml-variant names one, say
haswell for what a processor with AVX2 alone runs: the program then runs from a scratch folder
holding just that module.

  benchmarks/marian/compare_levels.py build/benchmarks/marian_translate_benchmark \\
      --cpus 4-7 --rounds 2 --levels baseline,avx2,avx-vnni,avx512-vnni [--ggml-variant haswell]
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

LEVELS = ["baseline", "avx2", "avx-vnni", "avx512", "avx512-vnni", "amx"]
# Ratios printed as "a/b": how many times b's time a takes.
RATIOS = [("avx2", "avx512-vnni"), ("avx2", "avx-vnni"), ("avx2", "baseline")]


def run_level(binary, level, cpus, cell_filter, min_time):
    command = [binary, f"--benchmark_filter={cell_filter}", "--benchmark_format=json", f"--benchmark_min_time={min_time}"]
    if cpus:
        command = ["taskset", "-c", cpus] + command
    env = dict(os.environ, RIRAZOZADEZ_MARIAN_CPU=level)
    done = subprocess.run(command, env=env, capture_output=True, text=True, check=True)
    cells = {}
    for b in json.loads(done.stdout)["benchmarks"]:
        name = b["name"].replace("BM_Translate/", "").replace("/real_time", "")
        cells[name] = b["ms_per_sentence"]
        if name.endswith("/threads:1"):  # one thread computes on the calling thread: its processor time is all of it
            batch = int(name.split("/")[0].split(":")[1])
            cells[name + " (cpu)"] = b["cpu_time"] / batch
    return cells


def run_rounds(binary, levels, args):
    best = {}  # (cell, level) -> ms per sentence, the best round
    for round_number in range(args.rounds):
        order = levels if round_number % 2 == 0 else list(reversed(levels))
        for level in order:
            for cell, ms in run_level(binary, level, args.cpus, args.filter, args.min_time).items():
                best[(cell, level)] = min(ms, best.get((cell, level), float("inf")))
            print(f"round {round_number + 1}: {level} done", file=sys.stderr, flush=True)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binary")
    parser.add_argument("--levels", default="baseline,avx2,avx-vnni,avx512,avx512-vnni")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--cpus", default="", help="taskset's list of processors to pin every run to")
    parser.add_argument("--filter", default="BM_Translate/batch:(1|16)/tokens:(20|50)/threads:(1|4)/")
    parser.add_argument("--min-time", default="0.2")
    parser.add_argument("--ggml-variant", default="", help="the one ggml CPU module to run with (libggml-cpu-<tag>.so)")
    parser.add_argument("--ggml-dir", default="", help="where the ggml CPU modules are (default: the build's bin folder)")
    args = parser.parse_args()
    levels = [level for level in args.levels.split(",") if level]
    for level in levels:
        if level not in LEVELS:
            sys.exit(f"no level {level}; the levels are {', '.join(LEVELS)}")

    with tempfile.TemporaryDirectory() as scratch:
        binary = args.binary
        if args.ggml_variant:
            modules = args.ggml_dir or os.path.join(os.path.dirname(os.path.abspath(args.binary)), "..", "bin")
            module = os.path.join(modules, f"libggml-cpu-{args.ggml_variant}.so")
            binary = shutil.copy(args.binary, scratch)
            shutil.copy(module, scratch)
        best = run_rounds(binary, levels, args)

    def order(cell):
        return [cell.endswith("(cpu)")] + [int(p.split(":")[1]) for p in cell.split(" ")[0].split("/")][::-1]

    cells = sorted({cell for cell, _ in best}, key=order)
    ratios = [(a, b) for a, b in RATIOS if a in levels and b in levels]
    header = ["cell (ms per sentence)"] + levels + [f"{a}/{b}" for a, b in ratios]
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for cell in cells:
        row = [cell] + [f"{best[(cell, level)]:.1f}" for level in levels]
        row += [f"{best[(cell, a)] / best[(cell, b)]:.2f}" for a, b in ratios]
        print("| " + " | ".join(row) + " |")


if __name__ == "__main__":
    main()
