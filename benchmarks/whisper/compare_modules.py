#!/usr/bin/python3
"""whisper_benchmark on several ggml processor modules, one after another, with the figures side
by side. A process loads one module for good, so each module runs in a copy of the benchmark in
a scratch folder that holds that module alone (the loader looks in the program's own folder
first). A module this processor cannot run is reported as such.

    benchmarks/whisper/compare_modules.py build sapphirerapids cascadelake
    benchmarks/whisper/compare_modules.py build sapphirerapids cascadelake --cpus 4-7 --rounds 3 \\
        -- --benchmark_filter='BM_Transcribe/size:0/threads:4/.*'

By default: Whisper base, 2 and 4 threads, the language given, no retries, the whole window.
"""
import argparse
import json
import pathlib
import shutil
import subprocess
import sys
import tempfile

DEFAULT_FILTER = "--benchmark_filter=BM_Transcribe/size:0/threads:[24]/detect:0/retries:0/fit:0"


def run_module(build, tag, cpus, arguments):
    """{benchmark name: (milliseconds, times real time)} of one module, or the reason it did not run."""
    program = build / "benchmarks" / "whisper_benchmark"
    module = build / "bin" / f"libggml-cpu-{tag}.so"
    if not module.is_file():
        return f"no {module}"
    with tempfile.TemporaryDirectory(prefix="whisper-modules.") as scratch:
        folder = pathlib.Path(scratch)
        shutil.copy2(program, folder)
        shutil.copy2(module, folder)
        command = [str(folder / program.name), "--benchmark_format=json", *arguments]
        if cpus:
            command = ["taskset", "-c", cpus, *command]
        result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        last = (result.stderr.strip().splitlines() or ["no message"])[-1]
        return f"exit status {result.returncode}: {last}"
    figures = {}
    for b in json.loads(result.stdout)["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration":
            continue  # the single runs are kept; rounds (--rounds) stand in for repetitions
        name = b.get("run_name", b["name"])
        if name not in figures or b["real_time"] < figures[name][0]:
            figures[name] = (b["real_time"], b.get("x_realtime", 0.0))
    return figures


def merge(best, figures):
    """The faster of two rounds' figures per benchmark: the one least slowed by other work."""
    if not isinstance(best, dict):
        return figures if best is None else best
    if not isinstance(figures, dict):
        return figures
    for name, figure in figures.items():
        if name not in best or figure[0] < best[name][0]:
            best[name] = figure
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", type=pathlib.Path)
    parser.add_argument("tags", nargs="+", help="module tags (libggml-cpu-<tag>.so), in the order of the columns")
    parser.add_argument("--cpus", help="run pinned to these processors (taskset's list)")
    parser.add_argument("--rounds", type=int, default=1,
                        help="run the modules in turn this many times and keep each one's fastest figures "
                             "(on a busy machine, so that both meet the same load)")
    argv = sys.argv[1:]
    passed = argv[argv.index("--") + 1 :] if "--" in argv else []  # for whisper_benchmark
    args = parser.parse_args(argv[: argv.index("--")] if "--" in argv else argv)
    if not (args.build / "benchmarks" / "whisper_benchmark").is_file():
        parser.error(f"no {args.build}/benchmarks/whisper_benchmark: build the whisper_benchmark target first")
    arguments = passed or [DEFAULT_FILTER]

    results = dict.fromkeys(args.tags)
    for round_number in range(args.rounds):
        for tag in args.tags:
            print(f"round {round_number + 1}: running {tag} ...", file=sys.stderr, flush=True)
            results[tag] = merge(results[tag], run_module(args.build, tag, args.cpus, arguments))
    names = []
    for figures in results.values():
        if isinstance(figures, dict):
            names += [n for n in figures if n not in names]
    width = max([len(n) for n in names] + [9])
    print(f"{'benchmark':<{width}}" + "".join(f" | {tag + ' ms (x real time)':>32}" for tag in args.tags))
    for name in names:
        row = f"{name:<{width}}"
        for tag in args.tags:
            figures = results[tag]
            cell = f"{figures[name][0]:.1f} ({figures[name][1]:.2f}x)" if isinstance(figures, dict) and name in figures else "-"
            row += f" | {cell:>32}"
        print(row)
    failed = {tag: why for tag, why in results.items() if not isinstance(why, dict)}
    for tag, why in failed.items():
        print(f"{tag}: not run ({why})")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
