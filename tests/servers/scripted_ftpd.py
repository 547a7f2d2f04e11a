#!/usr/bin/python3
"""A scripted FTP server: plays exact reply sequences and records what the
client sends.

    scripted_ftpd.py --script S.json --port-file P --transcript T.jsonl

Listens on 127.0.0.1, port chosen by the kernel, written to --port-file
once listening.  The script is

    {"connections": [[step, ...], ...]}

one step list per accepted control connection, in accept order.  A step is
an object whose kind is one of the keys of STEPS; its other keys are that
step's parameters:

    {"send": "220 Hi\\r\\n"}                    sent as is
    {"send_chunks": ["22", "0 Hi\\r\\n"], "delay_ms": 20}
    {"expect": "USER anonymous", "timeout_ms": 30000}
    {"read": 2}                                 take 2 lines, no checks
    {"sleep_ms": 100}
    {"close": true}     close now ("reset" closes with a TCP reset)
    {"wait_close": true, "timeout_ms": 30000}  wait for the client's close
    {"silent": true}    send nothing more; record until the client closes

When the steps run out the server keeps recording until the client closes.

Every received line is written to the transcript as it arrives, one JSON
object a line, and flushed:

    {"conn": 0, "line": "USER anonymous"}

with "eol" when the line did not end in CRLF ("\\n", or "" for a partial
line cut by the close) and "telnet": [244, 242] when Telnet commands
(IAC x, stripped from the line; IAC IAC stands for one 0xFF byte) came
with it.  Urgent data is read inline.  Events share the file:

    {"conn": 0, "event": "accepted" | "client-closed" | "server-closed" |
                         "mismatch" | "timeout" | "send-failed" |
                         "unscripted" | "error" | "max-seconds", ...}

A "mismatch" carries "line" and "expected"; the script carries on.  A
connection beyond the script gets "421 Unscripted connection." and is
closed.  Text is UTF-8; bytes that are not UTF-8 pass through both ways
unchanged (surrogateescape).  The server ends by itself after
--max-seconds, or when the process that started it has gone.

New step kinds (data connections, say) are one function each in STEPS,
taking the Connection and the step object; per-connection state belongs on
the Connection.
"""

import argparse
import json
import os
import queue
import socket
import struct
import sys
import threading
import time

IAC = 0xFF
ENC = ("utf-8", "surrogateescape")
STOP = object()          # a step returns this to end the connection's script
EOF = object()           # queued by the reader when the client has closed


class Transcript:
    def __init__(self, path):
        self._file = open(path, "wb", buffering=0)
        self._lock = threading.Lock()

    def write(self, conn, **fields):
        record = {"conn": conn}
        record.update(fields)
        data = (json.dumps(record, ensure_ascii=False) + "\n").encode(*ENC)
        with self._lock:
            self._file.write(data)


class LineSplitter:
    """Strips Telnet commands and cuts the byte stream into lines."""

    def __init__(self):
        self._buf = bytearray()
        self._telnet = []
        self._after_iac = False

    def feed(self, data):
        """Returns the finished lines as (bytes, eol, telnet commands)."""
        lines = []
        for byte in data:
            if self._after_iac:
                self._after_iac = False
                if byte == IAC:
                    self._buf.append(IAC)
                else:
                    self._telnet.append(byte)
            elif byte == IAC:
                self._after_iac = True
            elif byte == 0x0A:
                lines.append(self._take(b"\n"))
            else:
                self._buf.append(byte)
        return lines

    def rest(self):
        """The partial line left when the stream ends, if any."""
        if self._buf or self._telnet:
            return self._take(b"")
        return None

    def _take(self, eol):
        line = bytes(self._buf)
        if eol and line.endswith(b"\r"):
            line, eol = line[:-1], b"\r\n"
        telnet, self._buf, self._telnet = self._telnet, bytearray(), []
        return line, eol, telnet


class Connection:
    def __init__(self, index, sock, transcript):
        self.index = index
        self.sock = sock
        self.transcript = transcript
        self.lines = queue.Queue()
        self.client_closed = threading.Event()
        self._closed = False
        self._reader = threading.Thread(target=self._read_loop, daemon=True)

    # -- plumbing shared by the steps --------------------------------------

    def record(self, **fields):
        self.transcript.write(self.index, **fields)

    def send(self, text):
        try:
            self.sock.sendall(text.encode(*ENC))
            return True
        except OSError as e:
            self.record(event="send-failed", error=str(e))
            return False

    def next_line(self, timeout):
        """The next received line as text, or None (closed, timed out)."""
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            self.record(event="timeout")
            return None
        if line is EOF:
            self.lines.put(EOF)  # later reads see the close too
            return None
        return line

    def close(self, reset=False):
        if self._closed:
            return
        self._closed = True
        # shutdown() wakes the reader's recv(); close() alone would not,
        # and the socket would stay open while it blocks.
        if reset:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                 struct.pack("ii", 1, 0))
        try:
            self.sock.shutdown(socket.SHUT_RD if reset else socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        self.record(event="server-closed")

    # -- the two halves ------------------------------------------------------

    def run(self, steps):
        self.record(event="accepted")
        self._reader.start()
        try:
            for step in steps:
                if STEPS[step_kind(step)](self, step) is STOP:
                    break
        except Exception as e:  # a broken step must not leave the client hanging
            self.record(event="error", error=repr(e))
            self.close()
        if not self._closed:
            self.client_closed.wait()
        self.close()

    def _read_loop(self):
        splitter = LineSplitter()
        while True:
            try:
                data = self.sock.recv(65536)
            except OSError:
                data = b""
            if not data:
                break
            for raw, eol, telnet in splitter.feed(data):
                self._deliver(raw, eol, telnet)
        rest = splitter.rest()
        if rest is not None:
            self._deliver(*rest)
        if not self._closed:
            self.record(event="client-closed")
        self.lines.put(EOF)
        self.client_closed.set()

    def _deliver(self, raw, eol, telnet):
        line = raw.decode(*ENC)
        fields = {"line": line}
        if eol != b"\r\n":
            fields["eol"] = eol.decode(*ENC)
        if telnet:
            fields["telnet"] = telnet
        self.record(**fields)
        self.lines.put(line)


# -- steps -------------------------------------------------------------------

def seconds(step, key, default_ms):
    return float(step.get(key, default_ms)) / 1000.0


def step_send(conn, step):
    return None if conn.send(step["send"]) else STOP


def step_send_chunks(conn, step):
    delay = seconds(step, "delay_ms", 20)
    for i, chunk in enumerate(step["send_chunks"]):
        if i:
            time.sleep(delay)
        if not conn.send(chunk):
            return STOP
    return None


def step_expect(conn, step):
    line = conn.next_line(seconds(step, "timeout_ms", 30000))
    if line is None:
        return STOP
    if line != step["expect"]:
        conn.record(event="mismatch", line=line, expected=step["expect"])
    return None


def step_read(conn, step):
    timeout = seconds(step, "timeout_ms", 30000)
    for _ in range(int(step["read"])):
        if conn.next_line(timeout) is None:
            return STOP
    return None


def step_sleep(conn, step):
    time.sleep(seconds(step, "sleep_ms", 0))
    return None


def step_close(conn, step):
    conn.close(reset=step["close"] == "reset")
    return STOP


def step_wait_close(conn, step):
    conn.client_closed.wait(seconds(step, "timeout_ms", 30000))
    conn.close()
    return STOP


def step_silent(conn, step):
    conn.client_closed.wait()
    return STOP


STEPS = {
    "send": step_send,
    "send_chunks": step_send_chunks,
    "expect": step_expect,
    "read": step_read,
    "sleep_ms": step_sleep,
    "close": step_close,
    "wait_close": step_wait_close,
    "silent": step_silent,
}


def step_kind(step):
    if not isinstance(step, dict):
        raise ValueError("a step is an object: %r" % (step,))
    kinds = [k for k in step if k in STEPS]
    if len(kinds) != 1:
        raise ValueError("step needs exactly one of %s: %r"
                         % (sorted(STEPS), step))
    return kinds[0]


# -- the server --------------------------------------------------------------

def load_script(path):
    with open(path, "rb") as f:
        script = json.loads(f.read().decode(*ENC))
    connections = script["connections"]
    if not isinstance(connections, list):
        raise ValueError('"connections" must be a list of step lists')
    for steps in connections:
        if not isinstance(steps, list):
            raise ValueError("a connection's steps form a list")
        for step in steps:
            check_step(step)
    return connections


TEXT_STEPS = ("send", "expect")


def check_step(step):
    kind = step_kind(step)
    if kind in TEXT_STEPS and not isinstance(step[kind], str):
        raise ValueError("%s takes a string: %r" % (kind, step))
    if kind == "send_chunks" and not all(
            isinstance(c, str) for c in step[kind]):
        raise ValueError("send_chunks takes a list of strings: %r" % step)


def serve_connection(index, sock, transcript, connections):
    conn = Connection(index, sock, transcript)
    if index >= len(connections):
        conn.record(event="unscripted")
        conn.send("421 Unscripted connection.\r\n")
        conn.close()
        return
    conn.run(connections[index])


def end_after(seconds_left, transcript):
    def stop():
        transcript.write(-1, event="max-seconds")
        os._exit(0)

    timer = threading.Timer(seconds_left, stop)
    timer.daemon = True
    timer.start()


def watch_parent():
    parent = os.getppid()

    def loop():
        while os.getppid() == parent:
            time.sleep(0.5)
        os._exit(0)

    threading.Thread(target=loop, daemon=True).start()


def write_port_file(path, port):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % port)
    os.replace(tmp, path)


def listen():
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.bind(("127.0.0.1", 0))
    srv.listen(16)
    return srv


def accept_forever(srv, transcript, connections):
    index = 0
    while True:
        sock, _ = srv.accept()
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_OOBINLINE, 1)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=serve_connection, daemon=True,
                         args=(index, sock, transcript, connections)).start()
        index += 1


def main(argv):
    p = argparse.ArgumentParser(description="scripted FTP server")
    p.add_argument("--script", required=True)
    p.add_argument("--port-file", required=True)
    p.add_argument("--transcript", required=True)
    p.add_argument("--max-seconds", type=float, default=120)
    args = p.parse_args(argv)
    try:
        connections = load_script(args.script)
    except (OSError, ValueError, KeyError, TypeError) as e:
        print("scripted_ftpd: bad script: %s" % e, file=sys.stderr)
        return 2
    transcript = Transcript(args.transcript)
    srv = listen()
    end_after(args.max_seconds, transcript)
    watch_parent()
    write_port_file(args.port_file, srv.getsockname()[1])
    accept_forever(srv, transcript, connections)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
