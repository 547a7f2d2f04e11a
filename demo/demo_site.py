#!/usr/bin/python3
"""The demo FTP site: pyftpdlib on 127.0.0.1, anonymous login, read and write.

Fills a fresh folder with sample content (text and binary files of several
sizes and dates, nested sub-folders, symbolic links, an "index"
description file) and serves it on a port the kernel chooses, written to
--port-file once the socket listens.  Without --root the folder is a new
temporary one, removed again at the end.  Runs until SIGTERM, or until the
process that started it has gone.

Run it with /usr/bin/python3: Debian's pyftpdlib lives there.
"""

import argparse
import calendar
import logging
import os
import random
import shutil
import signal
import struct
import sys
import tempfile
import threading
import time
import warnings
import zlib

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

# Read, list, change folder; store, append, delete, rename, make folders,
# change mode and time: the folder is made fresh for every run.
PERMS = "elradfmwMT"

DAY = 86400


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--port-file", required=True)
    p.add_argument("--root", help="empty or missing folder to fill and serve "
                   "(default: a new temporary folder, removed at the end)")
    p.add_argument("--verbose", action="store_true",
                   help="log every command and reply to stderr")
    return p.parse_args(argv)


def utc(year, month, day, hour=12, minute=0):
    return calendar.timegm((year, month, day, hour, minute, 0))


def png(width, height):
    """A small gradient image, a real PNG file."""
    rows = b"".join(b"\0" + b"".join(bytes((x * 255 // width, y * 255 // height, 160)) for x in range(width))
                    for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 9)) +
            chunk(b"IEND", b""))


def fill(root):
    """Writes the sample content into root."""
    now = int(time.time())
    rnd = random.Random(20240501)
    words = ("folder tree file list log transfer resume queue site profile remote local "
             "download upload cache listing passive anonymous").split()

    def text(lines):
        return "".join(" ".join(rnd.choice(words) for _ in range(10)).capitalize() + ".\n"
                       for _ in range(lines)).encode()

    files = [
        ("README.txt", b"Welcome to the Corvane demo site.\n\n"
         b"Everything here is sample content made for this run; it is thrown\n"
         b"away when the demo ends. Uploads, renames and deletes work too.\n",
         utc(2024, 5, 1, 9, 30)),
        ("welcome.msg", b"Served by pyftpdlib on the loopback address.\n", utc(2021, 2, 14)),
        ("pub/docs/manual.txt", text(900), now - 3 * DAY),
        ("pub/docs/changes.txt", text(40), now - 40 * DAY),
        ("pub/docs/old/notes-1998.txt", text(5), utc(1998, 11, 23, 17, 5)),
        ("pub/images/gradient.png", png(96, 64), utc(2023, 8, 9)),
        ("pub/tools/corvane-demo-1.0.tar.gz", rnd.randbytes(1 << 20), utc(2024, 4, 30, 22, 15)),
        ("pub/tools/patch.bin", rnd.randbytes(3000), utc(2022, 12, 31, 23, 59)),
        ("pub/tools/empty.dat", b"", utc(2020, 1, 1, 0, 0)),
    ]
    index = ("** Descriptions of the files in this folder\n"
             "README.txt      Read this first\n"
             "welcome.msg     The greeting text\n"
             "pub/            Files to download\n"
             "incoming/       Uploads go here\n"
             "latest.tar.gz   2024-04-30 1048576 The newest archive\n"
             "docs            Shortcut to the documents\n")
    files.append(("index", index.encode(), now - 2 * DAY))

    os.makedirs(os.path.join(root, "incoming"))
    for name, data, mtime in files:
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (mtime, mtime))
    os.symlink("pub/tools/corvane-demo-1.0.tar.gz", os.path.join(root, "latest.tar.gz"))
    os.symlink("pub/docs", os.path.join(root, "docs"))
    # Folder dates last, after their files were written.
    for folder, mtime in (("pub/docs/old", utc(1999, 1, 2)), ("pub/docs", now - 3 * DAY),
                          ("pub/images", utc(2023, 8, 9)), ("pub/tools", utc(2024, 4, 30)),
                          ("pub", utc(2024, 5, 1)), ("incoming", now - DAY)):
        os.utime(os.path.join(root, folder), (mtime, mtime))


def make_handler(root):
    authorizer = DummyAuthorizer()
    with warnings.catch_warnings():
        # pyftpdlib warns about write permissions for anonymous users.
        warnings.simplefilter("ignore")
        authorizer.add_anonymous(root, perm=PERMS)

    class Handler(FTPHandler):
        banner = "Corvane demo site ready."

    Handler.authorizer = authorizer
    return Handler


def write_port_file(path, port):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % port)
    os.replace(tmp, path)


def watch_parent(cleanup):
    """Ends this process when the process that started it has gone."""
    parent = os.getppid()

    def loop():
        while os.getppid() == parent:
            time.sleep(0.5)
        cleanup()
        os._exit(0)

    threading.Thread(target=loop, daemon=True).start()


def on_sigterm(signum, frame):
    raise SystemExit(0)


def main(argv):
    args = parse_args(argv)
    logging.basicConfig(
        level=logging.DEBUG if args.verbose else logging.ERROR,
        format="demo-site[%(process)d] %(message)s", stream=sys.stderr)

    if args.root:
        root = os.path.abspath(args.root)
        os.makedirs(root, mode=0o700, exist_ok=True)
        if os.listdir(root):
            sys.exit("demo_site.py: %s is not empty" % root)
        owned = False
    else:
        root = tempfile.mkdtemp(prefix="corvane-demo-site-")
        owned = True

    def cleanup():
        if owned:
            shutil.rmtree(root, ignore_errors=True)

    try:
        signal.signal(signal.SIGTERM, on_sigterm)
        watch_parent(cleanup)
        fill(root)
        server = FTPServer(("127.0.0.1", 0), make_handler(os.path.realpath(root)))
        write_port_file(args.port_file, server.socket.getsockname()[1])
        server.serve_forever(handle_exit=True)
    finally:
        cleanup()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
