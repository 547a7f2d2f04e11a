#!/usr/bin/python3
"""Times downloads and uploads of one large file over loopback FTP: the
engine (bench program transfer_bench) beside curl, against the same
pyftpdlib server in the same run, alternating, several runs each.

    transfer_bench.py --bench PATH [--size-mib 1024] [--runs 5] [--dir D]
                      [--active]

Reports, for each direction, the median wall time and the median CPU time
(user + system of the client process) of each client, the throughput, and
the ratios engine / curl. Every transferred file is checked for its size,
and the first of each client and direction byte for byte.
"""

import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PYFTPD = os.path.join(HERE, "..", "tests", "servers", "pyftpd.py")
SERVER_PYTHON = "/usr/bin/python3"   # sees Debian's pyftpdlib


def parse_args():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--bench", required=True, help="the transfer_bench program")
    p.add_argument("--size-mib", type=int, default=1024)
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--dir", help="work folder (default: /dev/shm, else the temp folder)")
    p.add_argument("--active", action="store_true", help="active mode (PORT) for both clients")
    return p.parse_args()


def work_parent(arg):
    if arg:
        return arg
    if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK):
        return "/dev/shm"
    return tempfile.gettempdir()


def make_source(path, size):
    block = os.urandom(1 << 20)
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, len(block))
            f.write(block[:n])
            left -= n


class Server:
    def __init__(self, root, work):
        self.port_file = os.path.join(work, "port")
        self.log = open(os.path.join(work, "server.log"), "wb")
        self.proc = subprocess.Popen(
            [SERVER_PYTHON, PYFTPD, "--root", root, "--port-file", self.port_file, "--anonymous"],
            stdout=self.log, stderr=self.log)
        deadline = time.monotonic() + 30
        while not os.path.exists(self.port_file):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise SystemExit("the FTP server did not start; see server.log")
            time.sleep(0.05)
        with open(self.port_file) as f:
            self.port = int(f.read())

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)
        self.log.close()


def timed(argv, env, log):
    """(wall seconds, cpu seconds) of one run; exits on failure."""
    with open(log, "ab") as err:
        start = time.monotonic()
        proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=err, env=env)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise SystemExit("failed (%d): %s; see %s" % (proc.returncode, " ".join(argv), log))
    return wall, usage.ru_utime + usage.ru_stime


def check(path, size, reference, first):
    got = os.path.getsize(path)
    if got != size:
        raise SystemExit("%s: %d bytes, expected %d" % (path, got, size))
    if first and not filecmp.cmp(path, reference, shallow=False):
        raise SystemExit("%s differs from %s" % (path, reference))


def main():
    args = parse_args()
    size = args.size_mib << 20
    work = tempfile.mkdtemp(prefix="corvane-transfer-bench-", dir=work_parent(args.dir))
    root = os.path.join(work, "root")
    local = os.path.join(work, "local")
    for d in (root, local, os.path.join(root, "up-engine"), os.path.join(root, "up-curl")):
        os.makedirs(d)
    source = os.path.join(local, "big.bin")
    make_source(source, size)
    os.link(source, os.path.join(root, "big.bin"))
    env = dict(os.environ, CORVANE_REGISTRY=os.path.join(work, "registry.db"))
    log = os.path.join(work, "clients.log")
    server = Server(root, work)
    url = "ftp://127.0.0.1:%d/" % server.port
    active = ["active"] if args.active else []
    curl_mode = ["-P", "127.0.0.1"] if args.active else []
    down = os.path.join(local, "down.bin")
    clients = {
        ("download", "engine"): [args.bench, "download", str(server.port), "big.bin", str(size), down] + active,
        ("download", "curl"): ["curl", "-sS", "--fail"] + curl_mode + ["-o", down, url + "big.bin"],
        ("upload", "engine"): [args.bench, "upload", str(server.port), "/up-engine/", source] + active,
        ("upload", "curl"): ["curl", "-sS", "--fail"] + curl_mode + ["-T", source, url + "up-curl/"],
    }
    uploaded = {"engine": os.path.join(root, "up-engine", "big.bin"),
                "curl": os.path.join(root, "up-curl", "big.bin")}
    results = {key: [] for key in clients}
    try:
        for run in range(args.runs):
            for key, argv in clients.items():
                direction, client = key
                target = down if direction == "download" else uploaded[client]
                if os.path.exists(target):
                    os.unlink(target)
                results[key].append(timed(argv, env, log))
                check(target, size, source, run == 0)
                os.unlink(target)
            print("run %d of %d done" % (run + 1, args.runs), file=sys.stderr)
    finally:
        server.stop()
    report(results, size, args)
    shutil.rmtree(work)


def report(results, size, args):
    mib = size / (1 << 20)
    print("%d MiB over loopback FTP (%s), pyftpdlib server, %d runs; medians"
          % (mib, "active" if args.active else "passive", args.runs))
    print("%-9s %-7s %9s %9s %10s %11s" % ("", "client", "wall s", "cpu s", "MiB/s", "cpu s/GiB"))
    for direction in ("download", "upload"):
        med = {}
        for client in ("engine", "curl"):
            runs = results[(direction, client)]
            wall = statistics.median(r[0] for r in runs)
            cpu = statistics.median(r[1] for r in runs)
            med[client] = (wall, cpu)
            print("%-9s %-7s %9.3f %9.3f %10.1f %11.3f"
                  % (direction, client, wall, cpu, mib / wall, cpu * 1024 / mib))
        print("%-9s ratio engine/curl: wall %.3f, cpu %.3f"
              % (direction, med["engine"][0] / med["curl"][0], med["engine"][1] / med["curl"][1]))


if __name__ == "__main__":
    main()
