#!/usr/bin/python3
"""Downloads by the real kivo program beside FileZilla, both driven the same
way through their windows (xdotool) against the same vsftpd on 127.0.0.1,
under the display of the caller (with a window manager, started here when
none runs).

    filezilla_bench.py --kivo PATH --profile-tool PATH [--runs 3]
                       [--size-mib 1024] [--files 1000] [--file-kib 4]
                       [--modes active,passive] [--cases big,folder] [--dir D]

Cases:
  big     one file of --size-mib
  folder  a folder of --files files of --file-kib each

Each run starts the client afresh on the remote folder holding the case's
entry (kivo with a stored profile in a private registry store and a
"//profile!folder" argument, FileZilla with a site of its own private
settings), waits until the folder was listed and drawn, selects the entry
with the keyboard and starts the download through the menu: kivo's File >
Download, FileZilla's context menu > Download. The time runs from the key
that gives the command until every file is whole on disk (names, sizes; the
download folder polled every 10 ms); the first run of each client and case
compares the bytes too. Which client goes first alternates from run to run.
Before each active-mode folder run the script waits (at most 65 s) until
the loopback sockets of the runs before have mostly left TIME_WAIT, so that
each client starts from the same state. Reported: the median time of each
client and the ratio kivo / FileZilla.
"""

import argparse
import filecmp
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from transfer_bench import Server, csv_choice, make_file, work_parent

CLIENTS = ("kivo", "filezilla")
CASES = ("big", "folder")
POLL = 0.01
LISTED = "Directory send OK."   # vsftpd's reply at the end of a listing
SETTLED = 1500                  # sockets in TIME_WAIT over the start's an active folder run may find

SITE = """<?xml version="1.0" encoding="UTF-8"?>
<FileZilla3 version="3.63.0" platform="*nix">
<Servers>
<Server>
<Host>127.0.0.1</Host>
<Port>{port}</Port>
<Protocol>6</Protocol>
<Type>0</Type>
<Logontype>0</Logontype>
<PasvMode>{pasv}</PasvMode>
<EncodingType>Auto</EncodingType>
<BypassProxy>0</BypassProxy>
<Name>Bench</Name>
<LocalDir>{local}</LocalDir>
<RemoteDir>{remote}</RemoteDir>
<SyncBrowsing>0</SyncBrowsing>
<DirectoryComparison>0</DirectoryComparison>
</Server>
</Servers>
</FileZilla3>
"""

# Only what keeps FileZilla from greeting or asking before it lists.
SETTINGS = """<?xml version="1.0" encoding="UTF-8"?>
<FileZilla3 version="3.63.0" platform="*nix">
<Settings>
<Setting name="Greeting version">3.63.0</Setting>
<Setting name="Update Check">0</Setting>
<Setting name="Show Tip of the Day">0</Setting>
</Settings>
</FileZilla3>
"""


def parse_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--kivo", required=True, help="the kivo program")
    p.add_argument("--profile-tool", required=True, help="the kivo_profile program")
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--size-mib", type=int, default=1024)
    p.add_argument("--files", type=int, default=1000)
    p.add_argument("--file-kib", type=int, default=4)
    p.add_argument("--modes", type=csv_choice(("active", "passive")), default=["active", "passive"])
    p.add_argument("--cases", type=csv_choice(CASES), default=list(CASES))
    p.add_argument("--dir", help="work folder (default: /dev/shm, else the temp folder)")
    args = p.parse_args()
    if args.runs < 1 or args.size_mib < 1 or args.files < 1 or args.file_kib < 1:
        p.error("--runs, --size-mib, --files and --file-kib at least 1")
    return args


def xdo(*argv):
    return subprocess.run(("xdotool",) + argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          text=True).stdout.split()


def window(title, proc, seconds=30):
    """The id of the first window whose title contains title."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise SystemExit("the client ended (%d) before its window showed" % proc.returncode)
        ids = xdo("search", "--onlyvisible", "--name", title)
        if ids:
            return ids[0]
        time.sleep(0.05)
    raise SystemExit("no window %r" % title)


def listings(server):
    with open(os.path.join(server.work, "vsftpd.log"), errors="replace") as f:
        return f.read().count(LISTED)


class Layout:
    def __init__(self, args):
        self.work = tempfile.mkdtemp(prefix="corvane-filezilla-bench-", dir=work_parent(args.dir))
        self.root = os.path.join(self.work, "root")
        self.big_folder = os.path.join(self.root, "big")
        self.tree = os.path.join(self.root, "tree")
        self.many = os.path.join(self.tree, "many")
        self.size = args.size_mib << 20
        self.file_size = args.file_kib << 10
        for d in (self.big_folder, self.many):
            os.makedirs(d)
        block = os.urandom(1 << 20)
        if "big" in args.cases:
            make_file(os.path.join(self.big_folder, "big.bin"), self.size, block)
        self.names = ["f%04d.bin" % i for i in range(args.files)] if "folder" in args.cases else []
        for i, name in enumerate(self.names):
            # Each file its own bytes, so a mix-up shows.
            make_file(os.path.join(self.many, name), self.file_size, block[i % 4096:] + block[:i % 4096])
        self.log = os.path.join(self.work, "clients.log")
        self.time_wait_baseline = time_wait_sockets()

    def remote_folder(self, case):
        return self.big_folder if case == "big" else self.tree

    def expected(self, case, local):
        """[(local path, remote path, size)] of a case."""
        if case == "big":
            return [(os.path.join(local, "big.bin"), os.path.join(self.big_folder, "big.bin"), self.size)]
        return [(os.path.join(local, "many", n), os.path.join(self.many, n), self.file_size) for n in self.names]


def whole(files):
    for path, _, size in files:
        try:
            if os.stat(path).st_size != size:
                return False
        except OSError:
            return False
    return True


def start_kivo(lay, args, server, mode, case, local):
    env = dict(os.environ, CORVANE_REGISTRY=os.path.join(lay.work, "kivo", "registry.db"),
               HOME=os.path.join(lay.work, "kivo"), XDG_CONFIG_HOME=os.path.join(lay.work, "kivo", ".config"))
    shutil.rmtree(os.path.join(lay.work, "kivo"), ignore_errors=True)
    os.makedirs(env["XDG_CONFIG_HOME"])
    subprocess.run([args.profile_tool, "Bench", str(server.port), mode, local + "/"], env=env, check=True)
    log = open(lay.log, "ab")
    proc = subprocess.Popen([args.kivo, "//Bench!" + lay.remote_folder(case)], env=env, stdout=log, stderr=log)
    return proc, "Bench - Corvane"


def remote_dir_field(path):
    # FileZilla's stored form of a Unix path: type, prefix length, then each
    # segment as its length and itself.
    parts = [p for p in path.split("/") if p]
    return "1 0 " + " ".join("%d %s" % (len(p), p) for p in parts)


def start_filezilla(lay, args, server, mode, case, local):
    home = os.path.join(lay.work, "filezilla")
    shutil.rmtree(home, ignore_errors=True)
    config = os.path.join(home, ".config", "filezilla")
    os.makedirs(config)
    with open(os.path.join(config, "filezilla.xml"), "w") as f:
        f.write(SETTINGS)
    with open(os.path.join(config, "sitemanager.xml"), "w") as f:
        f.write(SITE.format(port=server.port, pasv="MODE_PASSIVE" if mode == "passive" else "MODE_ACTIVE",
                            local=local, remote=remote_dir_field(lay.remote_folder(case))))
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
    log = open(lay.log, "ab")
    proc = subprocess.Popen(["filezilla", "-c", "0/Bench"], env=env, stdout=log, stderr=log)
    return proc, "Bench - ftp://"


def wait_listed(server, before, proc, main, seconds=60):
    """Until the client's listing has come (answering FileZilla's questions
    about plain FTP on the way) and a moment more for drawing it."""
    deadline = time.monotonic() + seconds
    while listings(server) <= before:
        if proc.poll() is not None or time.monotonic() > deadline:
            raise SystemExit("the client never listed its folder; see the logs in the work folder")
        for ask in xdo("search", "--onlyvisible", "--name", "Insecure FTP connection"):
            # Its focused button goes on.
            xdo("windowactivate", "--sync", ask)
            xdo("key", "space")
            time.sleep(0.5)
        time.sleep(0.05)
    time.sleep(1.0)
    xdo("windowactivate", "--sync", main)
    time.sleep(0.3)


def give_command(client, main):
    """Selects the one entry and gives the download command; returns the
    clock's start, taken just before the key that gives the command."""
    geometry = dict(kv.split("=") for kv in subprocess.run(
        ["xdotool", "getwindowgeometry", "--shell", main], stdout=subprocess.PIPE, text=True).stdout.split())
    w, h = int(geometry["WIDTH"]), int(geometry["HEIGHT"])
    if client == "kivo":
        # An empty spot of the file list, then the first entry.
        xdo("mousemove", "--window", main, str(w * 3 // 4), str(h * 3 // 4), "click", "1")
        time.sleep(0.2)
        xdo("key", "Home")
        time.sleep(0.2)
        xdo("key", "alt+f")
        time.sleep(0.5)
        start = time.monotonic()
        xdo("key", "w")
        return start
    # The remote list's empty part; ".." is its first row, the entry the next.
    xdo("mousemove", "--window", main, str(w * 3 // 4), str(h * 60 // 100), "click", "1")
    time.sleep(0.2)
    xdo("key", "Home", "Down")
    time.sleep(0.2)
    xdo("key", "shift+F10")
    time.sleep(0.5)
    xdo("key", "Down")
    time.sleep(0.2)
    start = time.monotonic()
    xdo("key", "Return")
    return start


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def time_wait_sockets():
    count = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                count += sum(1 for line in f.readlines()[1:] if line.split()[3] == "06")
        except OSError:
            pass
    return count


def settle(baseline):
    """Waits (at most 65 s, a little longer than a socket stays in TIME_WAIT)
    until the data connections of the runs before have mostly left
    TIME_WAIT: with thousands of them, new loopback connections in active
    mode are slower for whichever client comes next."""
    deadline = time.monotonic() + 65
    while time_wait_sockets() > baseline + SETTLED and time.monotonic() < deadline:
        time.sleep(1)


def run_once(client, case, mode, lay, args, server, compare):
    if case == "folder" and mode == "active":
        settle(lay.time_wait_baseline)
    local = os.path.join(lay.work, "down-" + client)
    shutil.rmtree(local, ignore_errors=True)
    os.makedirs(local)
    before = listings(server)
    starter = start_kivo if client == "kivo" else start_filezilla
    proc, title = starter(lay, args, server, mode, case, local)
    try:
        main = window(title, proc)
        wait_listed(server, before, proc, main)
        files = lay.expected(case, local)
        start = give_command(client, main)
        deadline = start + 600
        while not whole(files):
            if proc.poll() is not None or time.monotonic() > deadline:
                raise SystemExit("%s %s %s: the files never were whole in %s" % (client, mode, case, local))
            time.sleep(POLL)
        seconds = time.monotonic() - start
    finally:
        stop(proc)
    if compare:
        for path, remote, _ in files:
            if not filecmp.cmp(path, remote, shallow=False):
                raise SystemExit("%s: %s differs from %s" % (client, path, remote))
    shutil.rmtree(local, ignore_errors=True)
    return seconds


def case_label(case, args):
    return "%d MiB" % args.size_mib if case == "big" else "%d x %d KiB" % (args.files, args.file_kib)


def main():
    args = parse_args()
    if not os.environ.get("DISPLAY"):
        raise SystemExit("filezilla_bench.py needs a display (run it through bench/filezilla_bench.sh)")
    for tool in ("filezilla", "xdotool"):
        if not shutil.which(tool):
            raise SystemExit("%s is needed" % tool)
    lay = Layout(args)
    # Placement and focus as on a desktop: a window manager unless one runs.
    wm = None
    if shutil.which("openbox"):
        wm = subprocess.Popen(["openbox", "--replace"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
    server = Server("vsftpd", lay.root, lay.work)
    results = {(m, c, cl): [] for m in args.modes for c in args.cases for cl in CLIENTS}
    try:
        for mode in args.modes:
            for case in args.cases:
                for run in range(args.runs):
                    for client in (CLIENTS if run % 2 == 0 else CLIENTS[::-1]):
                        t = run_once(client, case, mode, lay, args, server, run < 2)
                        results[(mode, case, client)].append(t)
                        print("%s %s %s run %d: %.3f s" % (mode, case, client, run + 1, t), file=sys.stderr)
    except BaseException:
        print("work folder kept: %s" % lay.work, file=sys.stderr)
        raise
    finally:
        server.stop()
        if wm:
            stop(wm)
    shutil.rmtree(lay.work, ignore_errors=True)

    print("vsftpd on 127.0.0.1, kivo beside FileZilla, %d runs per client and case, alternating; medians" % args.runs)
    head = "%-8s %-16s %10s %12s %8s" % ("mode", "case", "kivo s", "FileZilla s", "ratio")
    print(head)
    print("-" * len(head))
    over = []
    for mode in args.modes:
        for case in args.cases:
            k = statistics.median(results[(mode, case, "kivo")])
            f = statistics.median(results[(mode, case, "filezilla")])
            print("%-8s %-16s %10.3f %12.3f %8.3f" % (mode, case_label(case, args), k, f, k / f))
            if k > f:
                over.append("%s %s %.3f" % (mode, case, k / f))
    print("ratio = kivo / FileZilla (target: <= 1.0)")
    print("over 1.0: " + ("; ".join(over) if over else "none"))
    return 1 if over else 0


if __name__ == "__main__":
    sys.exit(main())
