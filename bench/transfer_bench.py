#!/usr/bin/python3
"""Times FTP transfers over loopback: the engine (bench program
transfer_bench) beside curl, against the same server in the same run.

    transfer_bench.py --bench PATH [--size-mib 1024] [--files 200]
                      [--file-kib 1024] [--runs 5] [--dir D]
                      [--servers pyftpdlib,vsftpd] [--modes passive,active]
                      [--cases download,upload,many]

For each server and data-connection mode, the cases are:
  download  one large file (--size-mib)
  upload    the same file
  many      --files files of --file-kib each, fetched one after another on
            one control connection: one engine run that logs in once, one
            curl run with every URL (curl keeps its connection)

Each case runs --runs times per client; which client goes first alternates
from run to run. Reported per case: the median wall time and the median CPU
time (user + system of the client process) of each client, and the ratios
engine / curl. Every transferred file is checked for its size, and on the
first run of each client and case byte for byte.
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
SERVER_SCRIPTS = {
    "pyftpdlib": (os.path.join(HERE, "..", "tests", "servers", "pyftpd.py"), ["--anonymous"]),
    "vsftpd": (os.path.join(HERE, "..", "tests", "servers", "vsftpd.py"), []),
}
SERVER_PYTHON = "/usr/bin/python3"   # sees Debian's pyftpdlib
CLIENTS = ("engine", "curl")
CASES = ("download", "upload", "many")


def csv_choice(choices):
    def parse(text):
        items = [t for t in text.split(",") if t]
        bad = [t for t in items if t not in choices]
        if bad or not items:
            raise argparse.ArgumentTypeError("choose from %s" % ",".join(choices))
        return items
    return parse


def parse_args():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--bench", required=True, help="the transfer_bench program")
    p.add_argument("--size-mib", type=int, default=1024, help="size of the large file")
    p.add_argument("--files", type=int, default=200, help="number of files of the many-files case")
    p.add_argument("--file-kib", type=int, default=1024, help="size of each of those files")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--dir", help="work folder (default: /dev/shm, else the temp folder)")
    p.add_argument("--servers", type=csv_choice(tuple(SERVER_SCRIPTS)), default=list(SERVER_SCRIPTS))
    p.add_argument("--modes", type=csv_choice(("passive", "active")), default=["passive", "active"])
    p.add_argument("--cases", type=csv_choice(CASES), default=list(CASES))
    return p.parse_args()


def work_parent(arg):
    if arg:
        return arg
    if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK):
        return "/dev/shm"
    return tempfile.gettempdir()


def make_file(path, size, block):
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, len(block))
            f.write(block[:n])
            left -= n


class Server:
    def __init__(self, name, root, work):
        script, extra = SERVER_SCRIPTS[name]
        self.name = name
        self.work = os.path.join(work, name)
        os.makedirs(self.work)
        port_file = os.path.join(self.work, "port")
        self.log_path = os.path.join(self.work, "server.log")
        self.log = open(self.log_path, "wb")
        argv = [SERVER_PYTHON, script, "--root", root, "--port-file", port_file] + extra
        if name == "vsftpd":
            argv += ["--work", self.work]
        self.proc = subprocess.Popen(argv, stdout=self.log, stderr=self.log)
        deadline = time.monotonic() + 30
        while not os.path.exists(port_file):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise SystemExit("%s did not start; see %s" % (name, self.log_path))
            time.sleep(0.05)
        with open(port_file) as f:
            self.port = int(f.read())
        # vsftpd logs in to the served folder but takes absolute paths as the
        # machine's own; pyftpdlib's "/" is the served folder.
        self.root_path = os.path.realpath(root) + "/" if name == "vsftpd" else "/"

    def stop(self):
        if self.proc.poll() is None:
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
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        raise SystemExit("failed (%d): %s; see %s" % (code, " ".join(argv[:6]), log))
    return wall, usage.ru_utime + usage.ru_stime


def check(pairs, size, full):
    """Every (got, expected) file has the size; byte for byte when full."""
    for got, expected in pairs:
        n = os.path.getsize(got)
        if n != size:
            raise SystemExit("%s: %d bytes, expected %d" % (got, n, size))
        if full and not filecmp.cmp(got, expected, shallow=False):
            raise SystemExit("%s differs from %s" % (got, expected))


class Layout:
    """The work folder: served root, local side, the test files."""

    def __init__(self, args):
        self.size = args.size_mib << 20
        self.file_size = args.file_kib << 10
        self.work = tempfile.mkdtemp(prefix="corvane-transfer-bench-", dir=work_parent(args.dir))
        self.root = os.path.join(self.work, "root")
        self.local = os.path.join(self.work, "local")
        self.many_remote = os.path.join(self.root, "many")
        self.many_local = os.path.join(self.local, "many")
        for d in (self.root, self.local, self.many_remote, self.many_local,
                  os.path.join(self.root, "up-engine"), os.path.join(self.root, "up-curl")):
            os.makedirs(d)
        block = os.urandom(1 << 20)
        self.source = os.path.join(self.local, "big.bin")
        if "download" in args.cases or "upload" in args.cases:
            make_file(self.source, self.size, block)
            os.link(self.source, os.path.join(self.root, "big.bin"))
        self.names = ["f%03d.bin" % i for i in range(args.files)] if "many" in args.cases else []
        for i, name in enumerate(self.names):
            # Each file its own bytes, so a mix-up shows.
            make_file(os.path.join(self.many_remote, name), self.file_size, block[i % 4096:] + block[:i % 4096])
        self.down = os.path.join(self.local, "down")
        self.env = dict(os.environ, CORVANE_REGISTRY=os.path.join(self.work, "registry.db"))
        self.log = os.path.join(self.work, "clients.log")


def case_runs(case, client, server, mode, lay, bench):
    """(argv, [(local result, reference)], size) of one run of a case."""
    url = "ftp://127.0.0.1:%d/" % server.port
    port = str(server.port)
    active = ["active"] if mode == "active" else []
    curl = ["curl", "-sS", "--fail"] + (["-P", "127.0.0.1"] if mode == "active" else [])
    if case == "download":
        target = os.path.join(lay.down, client)
        files = [(os.path.join(target, "big.bin"), lay.source)]
        if client == "engine":
            argv = [bench, "download", port, server.root_path, str(lay.size), target, "big.bin"] + active
        else:
            argv = curl + ["-o", files[0][0], url + "big.bin"]
        return argv, files, lay.size
    if case == "upload":
        folder = "up-" + client
        files = [(os.path.join(lay.root, folder, "big.bin"), lay.source)]
        if client == "engine":
            argv = [bench, "upload", port, server.root_path + folder + "/", lay.source] + active
        else:
            argv = curl + ["-T", lay.source, url + folder + "/"]
        return argv, files, lay.size
    target = os.path.join(lay.many_local, client)
    files = [(os.path.join(target, n), os.path.join(lay.many_remote, n)) for n in lay.names]
    if client == "engine":
        argv = [bench, "download", port, server.root_path + "many/", str(lay.file_size), target] + lay.names + active
    else:
        argv = curl + ["--output-dir", target, "--remote-name-all"] + [url + "many/" + n for n in lay.names]
    return argv, files, lay.file_size


def clear(files):
    for got, _ in files:
        if os.path.exists(got):
            os.unlink(got)


def run_case(case, server, mode, lay, args, results):
    for client in CLIENTS:
        os.makedirs(os.path.join(lay.down, client), exist_ok=True)
        os.makedirs(os.path.join(lay.many_local, client), exist_ok=True)
    for run in range(args.runs):
        # Which client goes first alternates from run to run.
        order = CLIENTS if run % 2 == 0 else CLIENTS[::-1]
        for client in order:
            argv, files, size = case_runs(case, client, server, mode, lay, args.bench)
            clear(files)
            results[(server.name, mode, case, client)].append(timed(argv, lay.env, lay.log))
            check(files, size, run == 0)
            clear(files)
    print("%s %s %s: %d runs done" % (server.name, mode, case, args.runs), file=sys.stderr)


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
    results = {(s, m, c, cl): [] for s in args.servers for m in args.modes for c in args.cases for cl in CLIENTS}
    try:
        for name in args.servers:
            server = Server(name, lay.root, lay.work)
            try:
                for mode in args.modes:
                    for case in args.cases:
                        run_case(case, server, mode, lay, args, results)
            finally:
                server.stop()
        report(results, lay, args)
    finally:
        shutil.rmtree(lay.work, ignore_errors=True)


def case_label(case, args):
    if case == "many":
        return "%d x %d KiB" % (args.files, args.file_kib)
    return "%s %d MiB" % (case, args.size_mib)


def report(results, lay, args):
    print("Loopback FTP, engine beside curl, %d runs per client and case, alternating; medians" % args.runs)
    head = "%-10s %-8s %-18s %9s %9s %9s %9s %7s %7s" % (
        "server", "mode", "case", "eng wall", "curl wall", "eng cpu", "curl cpu", "wall x", "cpu x")
    print(head)
    print("-" * len(head))
    over = []
    for name in args.servers:
        for mode in args.modes:
            for case in args.cases:
                med = {}
                for client in CLIENTS:
                    runs = results[(name, mode, case, client)]
                    med[client] = (statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs))
                wall_x = med["engine"][0] / med["curl"][0]
                cpu_x = med["engine"][1] / med["curl"][1] if med["curl"][1] > 0 else float("inf")
                print("%-10s %-8s %-18s %9.3f %9.3f %9.3f %9.3f %7.3f %7.3f" % (
                    name, mode, case_label(case, args), med["engine"][0], med["curl"][0],
                    med["engine"][1], med["curl"][1], wall_x, cpu_x))
                for what, ratio in (("wall", wall_x), ("cpu", cpu_x)):
                    if ratio > 1.0:
                        over.append("%s %s %s %s %.3f" % (name, mode, case, what, ratio))
    print("times in seconds; x = engine / curl (target: every ratio <= 1.0)")
    print("over 1.0: " + ("; ".join(over) if over else "none"))


if __name__ == "__main__":
    main()
