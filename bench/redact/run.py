#!/usr/bin/env python3
"""Times the whole vantoric-redact process: figures, not pass/fail.

Runs the redactor on a generated mixed corpus (make_corpus.py) and on empty input, several
times each, and prints the best and median CPU time (user and system, which a busy machine
disturbs less than the wall time), the best wall time, the throughput and the peak memory.
Needs GNU time (Debian package time) for the peak memory. With --reference (another build of vantoric-redact, such as one of an earlier commit built
in a scratch directory) both run alternately in the same session, the ratios are printed,
and their outputs are compared byte for byte.

    bench/redact/run.py build/default/tools/vantoric-redact [--reference OTHER] [--runs N]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_corpus  # noqa: E402

TIME = "/usr/bin/time"


def run_once(binary, args, input_path, output_path):
    """CPU seconds, wall seconds and peak resident memory in bytes of one run.

    GNU time reports the peak: a process started straight from this script would count the
    script's own memory, which the kernel carries over into the child's peak. The CPU time
    is that of GNU time and the redactor it waited for, from the kernel's accounting."""
    report = output_path + ".time"
    with open(input_path, "rb") as stdin, open(output_path, "wb") as stdout:
        start = time.perf_counter()
        process = subprocess.Popen([TIME, "-f", "%M", "-o", report, binary, *args], stdin=stdin,
                                   stdout=stdout)
        _, status, usage = os.wait4(process.pid, 0)
        elapsed = time.perf_counter() - start
        process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit(f"{binary} {' '.join(args)} failed with status {process.returncode}")
    with open(report) as f:
        peak_kib = int(f.read().split()[-1])
    return usage.ru_utime + usage.ru_stime, elapsed, peak_kib * 1024


def measure(binaries, args, input_path, runs, workdir):
    """Per binary: list of (CPU seconds, wall seconds, peak bytes); the binaries take turns,
    run by run."""
    results = {b: [] for b in binaries}
    for i in range(runs):
        for b in binaries:
            out = os.path.join(workdir, f"out-{binaries.index(b)}")
            results[b].append(run_once(b, args, input_path, out))
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("redact", help="the vantoric-redact to measure")
    parser.add_argument("--reference", help="another vantoric-redact to compare with")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--bytes", type=int, default=8_400_000)
    parser.add_argument("--json", action="store_true", help="measure --json output as well")
    args = parser.parse_args()
    if not os.access(TIME, os.X_OK):
        sys.exit(f"{TIME} is missing: install the Debian package time")

    binaries = [os.path.abspath(args.redact)]
    if args.reference:
        binaries.append(os.path.abspath(args.reference))
    with tempfile.TemporaryDirectory(prefix="vantoric-redact-bench-") as workdir:
        corpus = os.path.join(workdir, "corpus.txt")
        empty = os.path.join(workdir, "empty.txt")
        data = make_corpus.make(args.bytes, 20250312)
        with open(corpus, "wb") as f:
            f.write(data)
        open(empty, "wb").close()
        mb = len(data) / 1e6
        non_ascii = sum(b >= 0x80 for b in data) / len(data)
        print(f"corpus: {mb:.1f} MB, {non_ascii:.0%} non-ASCII; {args.runs} runs each, "
              f"binaries alternating\n")

        modes = [("corpus", [], corpus)]
        if args.json:
            modes.append(("corpus --json", ["--json"], corpus))
        modes.append(("empty input", [], empty))
        print(f"{'':<16}{'binary':<10}{'CPU best':>10}{'median':>9}{'wall best':>11}{'MB/s CPU':>10}"
              f"{'peak RSS':>11}{'RSS/input':>11}")
        for label, extra, path in modes:
            results = measure(binaries, extra, path, args.runs, workdir)
            median = {}
            for b in binaries:
                cpu = [c for c, _, _ in results[b]]
                wall = [w for _, w, _ in results[b]]
                peak = max(m for _, _, m in results[b])
                median[b] = statistics.median(cpu)
                name = "this" if b == binaries[0] else "reference"
                rate = f"{mb / median[b]:.1f}" if path == corpus and median[b] > 0 else "-"
                ratio = f"{peak / len(data):.2f}" if path == corpus else "-"
                print(f"{label:<16}{name:<10}{min(cpu) * 1e3:>8.1f}ms{median[b] * 1e3:>7.1f}ms"
                      f"{min(wall) * 1e3:>9.1f}ms{rate:>10}{peak / 2**20:>9.1f}MB{ratio:>11}")
            if len(binaries) == 2 and median[binaries[0]] > 0:
                print(f"{'':<16}{'speed-up':<10}{median[binaries[1]] / median[binaries[0]]:>8.2f}x "
                      "(median CPU times)")
                if path == corpus:
                    outs = [open(os.path.join(workdir, f"out-{i}"), "rb").read() for i in range(2)]
                    print(f"{'':<16}outputs identical: {'yes' if outs[0] == outs[1] else 'NO'}")


if __name__ == "__main__":
    main()
