#!/usr/bin/env python3
"""Start-up time and memory of the desktop program beside Chromium in app mode, on the same
local https page, measured in the same run. Run it through run.sh (virtual X server, private
D-Bus session). With --reference, the test program of another build (a copy of the build before
a change) is measured in the same run too.

Start-up time: from starting the process to the page's first frame after its load event
(the page reports it to the local server). Memory: the sum of PSS (/proc/<pid>/smaps_rollup)
over the process and all its descendants (for the program: its web and network processes),
a few seconds after the page was shown. The program's own steps (the "start-up:" lines of its
log) are lined up with the process start: the time each step ended and what it took.
"""
import argparse
import os
import re
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "e2e"))
from support import Program, Site, program_environment  # noqa: E402

PAGE = b"""<!DOCTYPE html><html><head><meta charset="utf-8"><title>Chat</title></head>
<body style="font-family: sans-serif; margin: 0; background: #0f0f14; color: #e4e4e7">
<main style="max-width: 760px; margin: 40px auto">
<h1>Assistant</h1>
<p>Hello! How can I help you today?</p>
<textarea style="width: 100%; height: 120px"></textarea><button>Send</button>
</main>
<script>
window.addEventListener('load', function () {
  requestAnimationFrame(function () { requestAnimationFrame(function () {
    fetch('/report', { method: 'POST', body: JSON.stringify({ event: 'shown' }) });
  }); });
});
</script></body></html>"""


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = pathlib.Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        ppid = int(stat.rsplit(")", 1)[1].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            for line in pathlib.Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
                    break
        except OSError:
            pass
    return total


STEP = re.compile(r"start-up: (.+): [0-9.]+ ms after main \(\+[0-9.]+ ms\); clock ([0-9.]+)")


def steps_in_log(log):
    """The program's start-up steps in its log: [(step, seconds since 1970)]."""
    try:
        text = pathlib.Path(log).read_text()
    except OSError:
        return []
    return [(m.group(1), float(m.group(2)) / 1000) for m in STEP.finditer(text)]


def measure(site, start, settle):
    """(seconds to the first page, PSS KiB, processes, [(step, seconds after the start)])"""
    after = site.report_count()
    began = time.monotonic()
    began_wall = time.time()
    process, stop, log = start()
    try:
        site.wait_report(lambda r: r.get("event") == "shown", after=after, what="the page")
        shown = time.monotonic() - began
        time.sleep(settle)
        pids = descendants(process.pid)
        steps = [(step, at - began_wall) for step, at in steps_in_log(log)] if log else []
        return shown, pss_kib(pids), len(pids), steps
    finally:
        stop()


def print_steps(name, runs):
    """The median time after the process start at which each step ended, and its cost."""
    order = []
    for run in runs:
        for step, _ in run[3]:
            if step not in order:
                order.append(step)
    if not order:
        return
    print(f"\n{name}: start-up steps (median ms after the process start; the step's own cost)")
    previous = 0.0
    for step in order + ["first page shown"]:
        ends = [dict(run[3]).get(step) if step != "first page shown" else run[0] for run in runs]
        ends = [e for e in ends if e is not None]
        end = statistics.median(ends) * 1000
        print(f"  {step:52} {end:8.0f} {end - previous:+8.0f}")
        previous = end


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True, help="build directory with tests/e2e built")
    parser.add_argument("--chromium", default="/usr/bin/chromium")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--settle", type=float, default=3.0)
    parser.add_argument("--port", type=int, default=28443)
    parser.add_argument("--reference", help="a build directory (with tests/e2e) to measure as well")
    options = parser.parse_args()

    e2e = pathlib.Path(options.build).resolve() / "tests" / "e2e"
    site = Site(options.port, str(e2e / "cert.pem"), str(e2e / "key.pem"))
    site.pages["/"] = ("text/html; charset=utf-8", PAGE)
    url = site.origin() + "/"

    def program_starter(tests_dir):
        def start_program():
            workdir = tempfile.mkdtemp(prefix="vantoric-bench-")
            env, _, _ = program_environment(workdir)
            log = pathlib.Path(workdir) / "tmp" / "vantoric-server.log"
            program = Program(str(tests_dir / "vantoric-lab-e2e"), env, workdir)

            def stop():
                program.stop()
                shutil.rmtree(workdir, ignore_errors=True)
            return program.proc, stop, log
        return start_program

    def start_chromium():
        profile = tempfile.mkdtemp(prefix="vantoric-bench-chromium-")
        process = subprocess.Popen(
            [options.chromium, f"--app={url}", f"--user-data-dir={profile}", "--no-sandbox",
             "--ignore-certificate-errors", "--no-first-run", "--no-default-browser-check",
             "--password-store=basic", "--disable-background-networking",
             "--disable-component-update", "--disable-sync"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)

        def stop():
            os.killpg(process.pid, 15)
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, 9)
                process.wait()
            shutil.rmtree(profile, ignore_errors=True)
        return process, stop, None

    starters = {"vantoric-lab": program_starter(e2e)}
    if options.reference:
        starters["reference"] = program_starter(
            pathlib.Path(options.reference).resolve() / "tests" / "e2e")
    starters["chromium --app"] = start_chromium
    results = {name: [] for name in starters}
    for _ in range(options.runs):  # interleaved, so that all see the same machine
        for name, start in starters.items():
            results[name].append(measure(site, start, options.settle))
    site.close()

    print(f"{'program':16} {'first page shown (s)':>22} {'best':>6} {'PSS total (MiB)':>16} "
          f"{'processes':>10}")
    for name, runs in results.items():
        shown = statistics.median(r[0] for r in runs)
        best = min(r[0] for r in runs)
        pss = statistics.median(r[1] for r in runs) / 1024
        procs = statistics.median(r[2] for r in runs)
        print(f"{name:16} {shown:22.2f} {best:6.2f} {pss:16.1f} {procs:10.0f}")
    print(f"(medians of {options.runs} interleaved runs; start-up from process start to the "
          "first frame after the load event)")
    for name, runs in results.items():
        print_steps(name, runs)


if __name__ == "__main__":
    main()
