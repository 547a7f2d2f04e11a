#!/usr/bin/python3
"""Many background downloads from pyftpdlib over loopback with the Transfer
Manager open and without it (bench program transman_bench), side by side in
the same run against the same server, under the display of the caller.
Before each run the script waits until the loopback sockets of the run
before have left TIME_WAIT (at most 90 s).

    transman_bench.py --bench PATH [--jobs 10000] [--file-bytes 1024]
                      [--workers 3] [--runs 2] [--dir D]

Each run queues --jobs downloads of small files and lets the dispatcher run
them with up to --workers workers; "window" runs open the Transfer Manager
first, "none" runs do not. The order alternates from run to run. Reported:
per mode the median of each figure the program prints, and the window's cost
beside the runs without it (process and UI-thread CPU, wall time).
Targets: the list shown within 300 ms, no UI-thread gap of 50 ms or more
while the jobs run, at most 11 refreshes in any second.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from transfer_bench import Server, work_parent

MODES = ("none", "window")
FIGURES = ("shown_ms", "wall_s", "gap_ms", "ui_cpu_s", "cpu_s", "refreshes", "max_per_s", "notices")


def parse_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--bench", required=True, help="the transman_bench program")
    p.add_argument("--jobs", type=int, default=10000)
    p.add_argument("--file-bytes", type=int, default=1024)
    p.add_argument("--workers", type=int, default=3)
    p.add_argument("--runs", type=int, default=2)
    p.add_argument("--dir", help="work folder (default: /dev/shm, else the temp folder)")
    args = p.parse_args()
    if args.jobs < 1 or args.jobs > 99999 or args.file_bytes < 1 or args.runs < 1 or args.workers < 1:
        p.error("--jobs 1 to 99999; --file-bytes, --workers and --runs at least 1")
    return args


def time_wait_sockets():
    count = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                count += sum(1 for line in f.readlines()[1:] if line.split()[3] == "06")
        except OSError:
            pass
    return count


def settle():
    """Waits (at most 90 s) until the sockets of the last run have left
    TIME_WAIT: each job opens a data connection, and a run that finds the
    loopback ports taken by the one before it would be slowed by that."""
    deadline = time.monotonic() + 90
    while time_wait_sockets() > 1000 and time.monotonic() < deadline:
        time.sleep(1)


def run_once(mode, server, args, work, remote_names):
    settle()
    local = os.path.join(work, "local")
    shutil.rmtree(local, ignore_errors=True)
    os.makedirs(local)
    env = dict(os.environ, CORVANE_REGISTRY=os.path.join(work, "registry-%s.db" % mode),
               TRANSMAN_BENCH_SIZE=str(args.file_bytes))
    argv = [args.bench, "127.0.0.1", str(server.port), server.root_path + "files/", local, str(args.jobs),
            "window=%d" % (mode == "window"), str(args.workers)]
    with open(os.path.join(work, "bench.log"), "ab") as err:
        out = subprocess.run(argv, stdout=subprocess.PIPE, stderr=err, env=env, timeout=1800)
    if out.returncode != 0:
        raise SystemExit("transman_bench failed (%d) in mode %s; see %s" % (out.returncode, mode,
                                                                           os.path.join(work, "bench.log")))
    line = out.stdout.decode().strip().splitlines()[-1]
    figures = dict(kv.split("=", 1) for kv in line.split())
    got = len(os.listdir(local))
    if got != len(remote_names):
        raise SystemExit("%s: %d files fetched, expected %d" % (mode, got, len(remote_names)))
    shutil.rmtree(local, ignore_errors=True)
    return {k: float(figures[k]) for k in FIGURES}


def main():
    args = parse_args()
    if not os.environ.get("DISPLAY"):
        raise SystemExit("transman_bench.py needs a display (run it through bench/transman_bench.sh)")
    work = tempfile.mkdtemp(prefix="corvane-transman-bench-", dir=work_parent(args.dir))
    root = os.path.join(work, "root")
    files = os.path.join(root, "files")
    os.makedirs(files)
    names = ["f%05d.bin" % i for i in range(args.jobs)]
    block = os.urandom(args.file_bytes)
    for name in names:
        with open(os.path.join(files, name), "wb") as f:
            f.write(block)
    results = {m: [] for m in MODES}
    server = Server("pyftpdlib", root, work)
    try:
        for run in range(args.runs):
            for mode in (MODES if run % 2 == 0 else MODES[::-1]):
                results[mode].append(run_once(mode, server, args, work, names))
                print("run %d %s: %s" % (run + 1, mode, " ".join("%s=%g" % kv for kv in results[mode][-1].items())),
                      file=sys.stderr)
    except BaseException:
        print("work folder kept: %s" % work, file=sys.stderr)
        raise
    finally:
        server.stop()
    shutil.rmtree(work, ignore_errors=True)

    med = {m: {k: statistics.median(r[k] for r in results[m]) for k in FIGURES} for m in MODES}
    print("pyftpdlib on loopback, %d downloads of %d bytes, %d workers; %d runs per mode, order alternating; "
          "medians" % (args.jobs, args.file_bytes, args.workers, args.runs))
    head = "%-7s %9s %8s %8s %9s %8s %10s %10s %9s" % ("mode", "shown ms", "wall s", "gap ms", "ui cpu s", "cpu s",
                                                      "refreshes", "max per s", "notices")
    print(head)
    print("-" * len(head))
    for m in MODES:
        f = med[m]
        print("%-7s %9s %8.2f %8.1f %9.3f %8.3f %10d %10d %9d" % (
            m, "%.1f" % f["shown_ms"] if m == "window" else "-", f["wall_s"], f["gap_ms"], f["ui_cpu_s"], f["cpu_s"],
            f["refreshes"], f["max_per_s"], f["notices"]))
    w, n = med["window"], med["none"]
    print("window's cost: process cpu %+.3f s (%.3f x), UI thread cpu %+.3f s (%.3f x), wall %.3f x" % (
        w["cpu_s"] - n["cpu_s"], w["cpu_s"] / n["cpu_s"] if n["cpu_s"] else float("inf"),
        w["ui_cpu_s"] - n["ui_cpu_s"], w["ui_cpu_s"] / n["ui_cpu_s"] if n["ui_cpu_s"] else float("inf"),
        w["wall_s"] / n["wall_s"] if n["wall_s"] else float("inf")))
    misses = []
    worst = {k: max(r[k] for r in results["window"]) for k in ("shown_ms", "gap_ms", "max_per_s")}
    if worst["shown_ms"] >= 300:
        misses.append("list shown after %.1f ms" % worst["shown_ms"])
    if worst["gap_ms"] >= 50:
        misses.append("UI thread blocked %.1f ms" % worst["gap_ms"])
    if worst["max_per_s"] > 11:
        misses.append("%d refreshes in one second" % worst["max_per_s"])
    print("targets (every window run): shown < 300 ms, gap < 50 ms, at most 11 refreshes a second")
    print("missed: " + ("; ".join(misses) if misses else "none"))
    return 1 if misses else 0


if __name__ == "__main__":
    sys.exit(main())
