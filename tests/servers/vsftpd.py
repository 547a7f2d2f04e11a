#!/usr/bin/python3
"""vsftpd on 127.0.0.1 for the tests and benchmarks.

    vsftpd.py --root DIR --port-file FILE [--work DIR]

Writes a vsftpd configuration into the work folder (a temporary one, removed
at the end, when --work is not given), starts /usr/sbin/vsftpd in the
foreground on a free port, waits until it greets a connection and then
writes the port to FILE (to a temporary name and renamed, so a reader never
sees half a number).  Runs until SIGTERM or SIGINT, or until the process
that started it has gone, and stops vsftpd with its sessions.

vsftpd runs as whoever starts this (run_as_launching_user): anonymous login
(any password) with full write access, passive and active (PORT) data
connections.  It cannot chroot that way: the login folder is DIR, but
absolute paths are the machine's own ("/" is the real root, DIR is reached
by its real path).  ABOR during a transfer keeps vsftpd's default (no
async_abor_enable), as on most installations.  Logs, every command and
reply included, go to vsftpd.log and xferlog in the work folder.

Exit status: 0 after SIGTERM, 2 for bad arguments, 3 when vsftpd is not
installed, 4 when it could not be started, 5 when it ended on its own.
"""

import argparse
import ctypes
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

VSFTPD = "/usr/sbin/vsftpd"

EXIT_NOT_INSTALLED = 3
EXIT_START_FAILED = 4
EXIT_SERVER_ENDED = 5

BIND_ATTEMPTS = 5
START_SECONDS = 10.0

CONFIG = """\
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port={port}
background=NO
run_as_launching_user=YES
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
secure_chroot_dir={empty}
anonymous_enable=YES
local_enable=NO
anon_root={root}
write_enable=YES
anon_upload_enable=YES
anon_mkdir_write_enable=YES
anon_other_write_enable=YES
anon_world_readable_only=NO
anon_umask=022
pasv_enable=YES
pasv_address=127.0.0.1
port_enable=YES
connect_from_port_20=NO
syslog_enable=NO
xferlog_enable=YES
xferlog_file={work}/xferlog
vsftpd_log_file={work}/vsftpd.log
dual_log_enable=YES
log_ftp_protocol=YES
ftpd_banner=vsFTPd {tag}
"""


class StartError(Exception):
    pass


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--root", required=True, help="folder to serve (the anonymous login folder)")
    p.add_argument("--port-file", required=True, help="where the port goes once vsftpd answers")
    p.add_argument("--work", help="folder for the configuration and logs (default: a temporary one)")
    return p.parse_args(argv)


def fail(code, message):
    print("vsftpd.py: " + message, file=sys.stderr)
    sys.exit(code)


def free_port():
    """A port nobody listens on now; vsftpd needs a fixed one."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_port_file(path, port):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % port)
    os.replace(tmp, path)


def die_with_parent():
    """In the child before exec: vsftpd gets SIGTERM when this script ends."""
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


def greets(port, proc, tag):
    """True once this vsftpd greets a new connection. Another server may have
    taken the port in the meantime and this one may not have ended yet: only
    a greeting with this start's own tag counts."""
    deadline = time.monotonic() + START_SECONDS
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
                if s.makefile("rb").readline().startswith(("220 vsFTPd %s" % tag).encode()):
                    s.sendall(b"QUIT\r\n")
                    return True
        except OSError:
            pass
        time.sleep(0.05)
    return False


def stop(proc):
    """SIGTERM to vsftpd and its sessions (its own process group), then SIGKILL."""
    if proc.poll() is not None:
        return
    for sig, wait in ((signal.SIGTERM, 5), (signal.SIGKILL, None)):
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            return
        try:
            proc.wait(wait)
            return
        except subprocess.TimeoutExpired:
            pass


def start(root, work):
    """Starts vsftpd on a free port; returns (process, port)."""
    empty = os.path.join(work, "empty")
    os.makedirs(empty, exist_ok=True)
    os.chmod(empty, 0o555)
    config = os.path.join(work, "vsftpd.conf")
    errors = os.path.join(work, "vsftpd.stderr")
    last = ""
    for _ in range(BIND_ATTEMPTS):
        port = free_port()
        tag = "%d-%s" % (os.getpid(), os.urandom(6).hex())
        with open(config, "w") as f:
            f.write(CONFIG.format(port=port, root=root, work=work, empty=empty, tag=tag))
        os.chmod(config, 0o600)
        # vsftpd writes its "500 OOPS" on descriptor 0, its control connection.
        with open(errors, "wb") as err:
            proc = subprocess.Popen([VSFTPD, config], stdin=err, stdout=err, stderr=err,
                                    start_new_session=True, preexec_fn=die_with_parent)
        if greets(port, proc, tag):
            return proc, port
        stop(proc)
        with open(errors, "rb") as err:
            last = err.read().decode("utf-8", "replace").strip()
        if "could not bind" not in last:
            break  # another fault: a new port will not mend it
    raise StartError("%s did not start (exit status %s): %s" % (VSFTPD, proc.returncode,
                                                                 last or "no greeting on its port"))


def watch_parent(on_gone):
    parent = os.getppid()

    def loop():
        while os.getppid() == parent:
            time.sleep(0.5)
        on_gone()

    threading.Thread(target=loop, daemon=True).start()


def main(argv):
    args = parse_args(argv)
    if not (os.path.isfile(VSFTPD) and os.access(VSFTPD, os.X_OK)):
        fail(EXIT_NOT_INSTALLED, VSFTPD + " is not installed (Debian package vsftpd)")
    root = os.path.realpath(args.root)
    if not os.path.isdir(root):
        fail(2, "--root %s is not a folder" % args.root)

    own_work = args.work is None
    work = tempfile.mkdtemp(prefix="vsftpd-") if own_work else os.path.realpath(args.work)
    os.makedirs(work, exist_ok=True)
    stopping = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stopping.set())
    watch_parent(stopping.set)

    proc = None
    try:
        try:
            proc, port = start(root, work)
        except (StartError, OSError) as e:
            fail(EXIT_START_FAILED, str(e))
        write_port_file(args.port_file, port)
        while not stopping.wait(0.2):
            if proc.poll() is not None:
                fail(EXIT_SERVER_ENDED, "vsftpd ended on its own with status %d; see %s" % (proc.returncode, work))
        return 0
    finally:
        if proc is not None:
            stop(proc)
        if own_work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
