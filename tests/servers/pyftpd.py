#!/usr/bin/python3
"""A real FTP server for the tests: pyftpdlib on 127.0.0.1.

Listens on a port the kernel chooses and writes it to --port-file once the
socket listens (written to a temporary name and renamed, so a reader never
sees half a number).  Serves --root.  Runs until SIGTERM, or until the
process that started it has gone.

Run it with /usr/bin/python3: Debian's pyftpdlib lives there.
"""

import argparse
import json
import logging
import os
import signal
import sys
import threading
import time
import warnings

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

FULL_PERMS = "elradfmwMT"


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--root", required=True, help="folder to serve")
    p.add_argument("--port-file", required=True)
    p.add_argument("--anonymous", action="store_true",
                   help="allow anonymous login with full write permissions")
    p.add_argument("--user", help="user name for a password login")
    p.add_argument("--password", default="")
    p.add_argument("--idle-timeout", type=float, default=0,
                   help="seconds of silence before '421 Control connection "
                        "timed out.' (0: pyftpdlib's default)")
    p.add_argument("--banner", help="greeting text after '220 '")
    p.add_argument("--events", help="file that gets one JSON line per control "
                   "connection opened, login, command (verb and argument) and "
                   "connection closed, with the number of connections open "
                   "at that moment")
    p.add_argument("--rate", type=int, default=0,
                   help="data connection speed limit in bytes per second (0: none)")
    p.add_argument("--verbose", action="store_true",
                   help="log every command and reply to stderr")
    args = p.parse_args(argv)
    if not args.anonymous and not args.user:
        p.error("give --anonymous, --user or both")
    return args


def make_handler(args):
    authorizer = DummyAuthorizer()
    root = os.path.realpath(args.root)
    if args.user:
        authorizer.add_user(args.user, args.password, root, perm=FULL_PERMS)
    if args.anonymous:
        with warnings.catch_warnings():
            # pyftpdlib warns about write permissions for anonymous users;
            # the tests need them.
            warnings.simplefilter("ignore")
            authorizer.add_anonymous(root, perm=FULL_PERMS)

    events = open(args.events, "a", buffering=1) if args.events else None
    state = {"open": 0, "next": 0}

    def record(handler, event, **extra):
        if events:
            extra.update(event=event, connection=handler.corvane_id, open=state["open"])
            events.write(json.dumps(extra) + "\n")

    class Handler(FTPHandler):
        corvane_id = 0

        def on_connect(self):
            state["open"] += 1
            state["next"] += 1
            self.corvane_id = state["next"]
            record(self, "connect")

        def on_login(self, username):
            record(self, "login", user=username)

        def pre_process_command(self, line, cmd, arg):
            record(self, "command", name=cmd, arg=arg)
            FTPHandler.pre_process_command(self, line, cmd, arg)

        def on_disconnect(self):
            state["open"] -= 1
            record(self, "disconnect")

    Handler.authorizer = authorizer
    if args.idle_timeout > 0:
        Handler.timeout = args.idle_timeout
    if args.banner is not None:
        Handler.banner = args.banner
    if args.rate > 0:
        class Dtp(ThrottledDTPHandler):
            read_limit = args.rate
            write_limit = args.rate
        Handler.dtp_handler = Dtp
    return Handler


def write_port_file(path, port):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % port)
    os.replace(tmp, path)


def watch_parent():
    """Ends this process when the test that started it has gone."""
    parent = os.getppid()

    def loop():
        while os.getppid() == parent:
            time.sleep(0.5)
        os._exit(0)

    threading.Thread(target=loop, daemon=True).start()


def on_sigterm(signum, frame):
    raise SystemExit(0)


def main(argv):
    args = parse_args(argv)
    logging.basicConfig(
        level=logging.DEBUG if args.verbose else logging.ERROR,
        format="pyftpd[%(process)d] %(message)s", stream=sys.stderr)
    server = FTPServer(("127.0.0.1", 0), make_handler(args))
    signal.signal(signal.SIGTERM, on_sigterm)
    watch_parent()
    write_port_file(args.port_file, server.socket.getsockname()[1])
    server.serve_forever(handle_exit=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
