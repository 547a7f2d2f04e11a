#!/usr/bin/python3
"""Times the listing of a large folder over loopback FTP against vsftpd: the
connection object (bench program folder_listing_bench) beside curl, in the
same run.

    folder_listing_bench.py --bench PATH [--files 100000] [--links 500]
                            [--folders 100] [--desc-lines 0] [--runs 5]
                            [--heap-runs 3] [--dir D]

The served folder holds --files empty files (names of 10-30 characters, one
in ten with a sparse size), --links symbolic links (most to files of the
folder, some to sub-folders, a few dangling) and --folders sub-folders; with
--desc-lines N also a description file "index" naming N of the entries.

Per run, which is repeated --runs times with the order of the clients
alternating:
  engine        logs in (command 1), then times command 2 posted ->
                WM_FOLDERLISTED handled, inside the program
  engine+login  the same on a fresh connection, so connecting and logging
                in are timed too
  curl          curl -s ftp://127.0.0.1:PORT/<folder>/ -o /dev/null, the
                process's wall time (connecting and logging in included);
                curl's own time_total is reported beside it

Then --heap-runs runs of the engine count the bytes allocated through
operator new (apart, as counting slows allocation down).

Reported: medians of the wall times, the ratios to curl's wall time, and
the engine's memory per entry during the listing: the growth of the
process's peak resident set (getrusage, timed runs), the peak of the heap
bytes above the level before the command (transient buffers included) and
the heap bytes still allocated once it has returned (the entries).
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
VSFTPD_SCRIPT = os.path.join(HERE, "..", "tests", "servers", "vsftpd.py")
SERVER_PYTHON = "/usr/bin/python3"
CLIENTS = ("engine", "engine+login", "curl")

WORDS = ("report", "invoice", "backup", "photo", "draft", "notes", "release", "build", "archive", "summary",
         "data", "export", "log", "scan", "music", "track", "video", "clip", "page", "index2")
EXTS = ("txt", "pdf", "jpg", "tar.gz", "zip", "csv", "log", "bin", "html", "c")


def parse_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--bench", required=True, help="the folder_listing_bench program")
    p.add_argument("--files", type=int, default=100000)
    p.add_argument("--links", type=int, default=500)
    p.add_argument("--folders", type=int, default=100)
    p.add_argument("--desc-lines", type=int, default=0, help="lines of a description file (0: none)")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--heap-runs", type=int, default=3)
    p.add_argument("--dir", help="work folder (default: /dev/shm, else the temp folder)")
    return p.parse_args()


def work_parent(arg):
    if arg:
        return arg
    if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK):
        return "/dev/shm"
    return tempfile.gettempdir()


def names(count, rng, prefix=""):
    """count distinct names of 10-30 characters."""
    out = []
    for i in range(count):
        name = "%s%s_%s_%d.%s" % (prefix, rng.choice(WORDS), rng.choice(WORDS), i, rng.choice(EXTS))
        while len(name) < 10:
            name = "x" + name
        out.append(name[-30:] if len(name) > 30 else name)
    assert len(set(out)) == count, "names must be distinct"
    return out


class Folder:
    """The served root and the big folder in it."""

    def __init__(self, args, work):
        rng = random.Random(1)
        self.root = os.path.join(work, "root")
        self.path = os.path.join(self.root, "big")
        os.makedirs(self.path)
        files = names(args.files, rng)
        for i, name in enumerate(files):
            fd = os.open(os.path.join(self.path, name), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
            if i % 10 == 0:
                os.ftruncate(fd, rng.randrange(1, 1 << 34))
            os.close(fd)
        folders = names(args.folders, rng, "d")
        for name in folders:
            os.mkdir(os.path.join(self.path, name))
        self.file_links = 0
        for i, name in enumerate(names(args.links, rng, "l")):
            if i % 10 == 1 and folders:
                target = folders[i % len(folders)]
            elif i % 50 == 2:
                target = "missing-" + name
            else:
                target = files[rng.randrange(len(files))] if files else "missing"
                self.file_links += bool(files)
            os.symlink(target, os.path.join(self.path, name))
        self.entries = args.files + args.folders + args.links
        if args.desc_lines:
            listed = files + folders
            with open(os.path.join(self.path, "index"), "w") as f:
                f.write("** descriptions\n")
                for i in range(args.desc_lines):
                    f.write("%s 2020-01-01 %d Description of entry %d\n" % (listed[i % len(listed)], i, i))
            self.entries += 1
            self.desc_kib = os.path.getsize(os.path.join(self.path, "index")) // 1024 + 2
        else:
            self.desc_kib = 0


class Server:
    def __init__(self, root, work):
        self.work = os.path.join(work, "vsftpd")
        os.makedirs(self.work)
        port_file = os.path.join(self.work, "port")
        self.log = open(os.path.join(self.work, "server.log"), "wb")
        self.proc = subprocess.Popen([SERVER_PYTHON, VSFTPD_SCRIPT, "--root", root, "--port-file", port_file,
                                      "--work", self.work], stdout=self.log, stderr=self.log)
        deadline = time.monotonic() + 30
        while not os.path.exists(port_file):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise SystemExit("vsftpd did not start; see %s" % self.work)
            time.sleep(0.05)
        with open(port_file) as f:
            self.port = int(f.read())

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)
        self.log.close()


def run(argv, env, log):
    """(wall seconds, stdout) of one run; exits on failure."""
    with open(log, "ab") as err:
        start = time.monotonic()
        proc = subprocess.run(argv, stdout=subprocess.PIPE, stderr=err, env=env)
        wall = time.monotonic() - start
    if proc.returncode != 0:
        raise SystemExit("failed (%d): %s; see %s" % (proc.returncode, " ".join(argv), log))
    return wall, proc.stdout.decode()


def engine_run(mode, args, folder, server, work, env, log, heap=False):
    argv = [args.bench, mode, str(server.port), folder.path, "temp=" + os.path.join(work, "temp")]
    if heap:
        argv.append("heap")
    if folder.desc_kib:
        argv.append("desc-max-kib=%d" % folder.desc_kib)
    _, out = run(argv, env, log)
    fields = dict(kv.split("=", 1) for kv in out.split())
    got = {k: float(v) for k, v in fields.items()}
    if got["entries"] != folder.entries:
        raise SystemExit("%s: %d entries, expected %d" % (mode, got["entries"], folder.entries))
    if got["resolved"] != folder.file_links:
        raise SystemExit("%s: %d links resolved, expected %d" % (mode, got["resolved"], folder.file_links))
    return got


def curl_run(folder, server, env, log):
    url = "ftp://127.0.0.1:%d/%s/" % (server.port, folder.path)  # "//": an absolute path
    wall, out = run(["curl", "-s", "--fail", url, "-o", "/dev/null", "-w", "%{time_total} %{size_download}"],
                    env, log)
    total, size = out.split()
    return {"wall_s": wall, "time_total": float(total), "bytes": float(size)}


def main():
    args = parse_args()
    if not shutil.which("curl"):
        raise SystemExit("curl is needed")
    if not os.access("/usr/sbin/vsftpd", os.X_OK):
        raise SystemExit("vsftpd is needed")
    work = tempfile.mkdtemp(prefix="corvane-listing-bench-", dir=work_parent(args.dir))
    try:
        os.makedirs(os.path.join(work, "temp"))
        start = time.monotonic()
        folder = Folder(args, work)
        print("made %d entries in %.1f s" % (folder.entries, time.monotonic() - start), file=sys.stderr)
        env = dict(os.environ, CORVANE_REGISTRY=os.path.join(work, "registry.db"))
        log = os.path.join(work, "clients.log")
        server = Server(folder.root, work)
        try:
            results = {c: [] for c in CLIENTS}

            def one(client):
                if client == "curl":
                    return curl_run(folder, server, env, log)
                return engine_run("listing" if client == "engine" else "login", args, folder, server, work, env,
                                  log)

            for client in CLIENTS:  # warm-up, not counted
                one(client)
            for n in range(args.runs):
                order = CLIENTS if n % 2 == 0 else CLIENTS[::-1]
                for client in order:
                    results[client].append(one(client))
            results["heap"] = [engine_run("listing", args, folder, server, work, env, log, heap=True)
                               for _ in range(args.heap_runs)]
            report(results, folder, args)
        finally:
            server.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)


def med(runs, key):
    return statistics.median(r[key] for r in runs)


def report(results, folder, args):
    n = folder.entries
    eng, login, curl = results["engine"], results["engine+login"], results["curl"]
    curl_wall = med(curl, "wall_s")
    print("vsftpd on loopback: LIST of %d entries (%d links, %d sub-folders%s), %.1f MiB of listing; "
          "%d runs per client, alternating; medians" % (
              n, args.links, args.folders, ", description file of %d lines" % args.desc_lines
              if args.desc_lines else "", med(curl, "bytes") / (1 << 20), args.runs))
    print("%-40s %9.4f s" % ("engine: command 2 -> WM_FOLDERLISTED", med(eng, "wall_s")))
    print("%-40s %9.4f s" % ("engine with connect + login", med(login, "wall_s")))
    print("%-40s %9.4f s   (curl's time_total %.4f s)" % ("curl process", curl_wall, med(curl, "time_total")))
    print("%-40s %9.3f   (target <= 1.2)" % ("ratio engine / curl", med(eng, "wall_s") / curl_wall))
    print("%-40s %9.3f" % ("ratio engine with login / curl", med(login, "wall_s") / curl_wall))
    print("engine memory per entry (medians; target < 1024 bytes):")
    print("  %-40s %9.0f bytes" % ("peak RSS growth (getrusage)", med(eng, "rss_growth_kib") * 1024 / n))
    if results["heap"]:
        heap = results["heap"]
        print("  %-40s %9.0f bytes" % ("heap peak above baseline (operator new)", med(heap, "heap_peak") / n))
        print("  %-40s %9.0f bytes" % ("heap kept after the command", med(heap, "heap_kept") / n))
    print("  sizeof(CFTPItem) = %d bytes" % eng[0]["item_bytes"])
    if args.desc_lines:
        print("description file: WM_FOLDERLISTED -> WM_DESCRIPTIONSLOADED %.4f s, %d entries described" % (
            med(eng, "desc_s"), eng[0]["described"]))
    print("runs (s): engine %s" % " ".join("%.4f" % r["wall_s"] for r in eng))
    print("          engine RSS growth (KiB) %s" % " ".join("%d" % r["rss_growth_kib"] for r in eng))
    print("          engine+login %s" % " ".join("%.4f" % r["wall_s"] for r in login))
    print("          curl %s" % " ".join("%.4f" % r["wall_s"] for r in curl))


if __name__ == "__main__":
    main()
