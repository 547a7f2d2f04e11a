#!/usr/bin/python3
"""Times many downloads through the engine's background transfer queue
(bench program background_bench) with one worker and with three, beside
curl fetching the same files in one invocation, against the same server in
the same run.

    background_bench.py --bench PATH [--files 200] [--file-kib 1024]
                        [--runs 5] [--dir D] [--servers pyftpdlib,vsftpd]

Clients, each fetching every file of the served folder over loopback FTP,
passive:
  engine-1  the jobs queued, the dispatcher running one worker in-line
            ("TransferMethod" 0)
  engine-3  up to three workers at once ("TransferMethod" 1,
            "LimitTransfers" 1, "MaxTransfers" 3)
  curl      one run with every URL (curl keeps its connection)

Each client runs --runs times per server; the order of the clients is
reversed every other run. Reported per server: the median wall time and the
median CPU time (user + system of the client process) of each client, the
ratios engine / curl and three workers / one. Every downloaded file is
checked for its size, and on the first run of each client byte for byte.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

from transfer_bench import SERVER_PYTHON, SERVER_SCRIPTS, Server, check, csv_choice, make_file, timed, work_parent

CLIENTS = ("engine-1", "engine-3", "curl")


def parse_args():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--bench", required=True, help="the background_bench program")
    p.add_argument("--files", type=int, default=200)
    p.add_argument("--file-kib", type=int, default=1024, help="size of each file")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--dir", help="work folder (default: /dev/shm, else the temp folder)")
    p.add_argument("--servers", type=csv_choice(tuple(SERVER_SCRIPTS)), default=list(SERVER_SCRIPTS))
    args = p.parse_args()
    if args.files < 1 or args.files > 1000 or args.file_kib < 1 or args.runs < 1:
        p.error("--files 1 to 1000, --file-kib and --runs at least 1")
    return args


class Layout:
    """The work folder: the served files and a local folder per client."""

    def __init__(self, args):
        self.size = args.file_kib << 10
        self.work = tempfile.mkdtemp(prefix="corvane-background-bench-", dir=work_parent(args.dir))
        self.root = os.path.join(self.work, "root")
        self.remote = os.path.join(self.root, "files")
        os.makedirs(self.remote)
        self.names = ["f%03d.bin" % i for i in range(args.files)]
        block = os.urandom(1 << 20)
        for i, name in enumerate(self.names):
            # Each file its own bytes, so a mix-up shows.
            make_file(os.path.join(self.remote, name), self.size, block[i % 4096:] + block[:i % 4096])
        self.local = {c: os.path.join(self.work, "local", c) for c in CLIENTS}
        for d in self.local.values():
            os.makedirs(d)
        self.env = dict(os.environ, CORVANE_REGISTRY=os.path.join(self.work, "registry.db"))
        self.log = os.path.join(self.work, "clients.log")


def argv_of(client, server, lay, bench):
    target = lay.local[client]
    if client == "curl":
        url = "ftp://127.0.0.1:%d/files/" % server.port
        return ["curl", "-sS", "--fail", "--output-dir", target, "--remote-name-all"] + [url + n for n in lay.names]
    workers = client.split("-")[1]
    return [bench, "127.0.0.1", str(server.port), server.root_path + "files/", target, str(len(lay.names)),
            "workers=" + workers, str(lay.size)]


def clear(folder):
    for name in os.listdir(folder):
        os.unlink(os.path.join(folder, name))


def run_server(server, lay, args, results):
    for run in range(args.runs):
        order = CLIENTS if run % 2 == 0 else CLIENTS[::-1]
        for client in order:
            target = lay.local[client]
            clear(target)
            results[(server.name, client)].append(timed(argv_of(client, server, lay, args.bench), lay.env, lay.log))
            check([(os.path.join(target, n), os.path.join(lay.remote, n)) for n in lay.names], lay.size, run == 0)
            clear(target)
    print("%s: %d runs done" % (server.name, args.runs), file=sys.stderr)


def report(results, args):
    print("Loopback FTP, passive, %d files of %d KiB through the background queue beside curl; "
          "%d runs per client, order alternating; medians" % (args.files, args.file_kib, args.runs))
    head = "%-10s %-9s %9s %9s %8s %8s" % ("server", "client", "wall s", "cpu s", "wall x", "cpu x")
    print(head)
    print("-" * len(head))
    misses = []
    for name in args.servers:
        med = {}
        for client in CLIENTS:
            runs = results[(name, client)]
            med[client] = (statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs))

        def ratio(a, b, i):
            return med[a][i] / med[b][i] if med[b][i] > 0 else float("inf")

        for client in CLIENTS:
            x = "" if client == "curl" else "%8.3f %8.3f" % (ratio(client, "curl", 0), ratio(client, "curl", 1))
            print(("%-10s %-9s %9.3f %9.3f %s" % (name, client, med[client][0], med[client][1], x)).rstrip())
        three_one = (ratio("engine-3", "engine-1", 0), ratio("engine-3", "engine-1", 1))
        print("%-10s %-9s %9s %9s %8.3f %8.3f" % (name, "3 / 1", "", "", three_one[0], three_one[1]))
        for what, i in (("wall", 0), ("cpu", 1)):
            r = ratio("engine-1", "curl", i)
            if r > 1.0:
                misses.append("%s one worker %s %.3f x curl" % (name, what, r))
        if three_one[0] >= 1.0:
            misses.append("%s three workers wall %.3f x one" % (name, three_one[0]))
    print("x: engine / curl; 3 / 1: three workers / one worker")
    print("targets: one worker wall and cpu <= 1.0 x curl; three workers wall < one worker")
    print("missed: " + ("; ".join(misses) if misses else "none"))


def main():
    args = parse_args()
    if not shutil.which("curl"):
        raise SystemExit("curl is needed")
    if "pyftpdlib" in args.servers and subprocess.call([SERVER_PYTHON, "-c", "import pyftpdlib"],
                                                       stderr=subprocess.DEVNULL) != 0:
        raise SystemExit("python3-pyftpdlib is needed (or leave it out: --servers vsftpd)")
    if "vsftpd" in args.servers and not os.access("/usr/sbin/vsftpd", os.X_OK):
        raise SystemExit("vsftpd is needed (or leave it out: --servers pyftpdlib)")
    lay = Layout(args)
    results = {(s, c): [] for s in args.servers for c in CLIENTS}
    try:
        for name in args.servers:
            server = Server(name, lay.root, lay.work)
            try:
                run_server(server, lay, args, results)
            finally:
                server.stop()
    except BaseException:
        print("work folder kept: %s" % lay.work, file=sys.stderr)
        raise
    report(results, args)
    shutil.rmtree(lay.work, ignore_errors=True)


if __name__ == "__main__":
    main()
