#!/usr/bin/python3
"""A scripted FTP server: plays exact reply sequences and records what the
client sends.

    scripted_ftpd.py --script S.json --port-file P --transcript T.jsonl
                     [--work DIR]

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

Data connections.  These steps run in script order on the connection's
thread like the others, while received lines go on being recorded.  Their
options are an object ({"pasv": true} stands for {"pasv": {}}):

    {"pasv": {}}        listen on 127.0.0.1, port 0, and send
                        "227 Entering Passive Mode (127,0,0,1,p1,p2).\\r\\n"
        "reply_host": "10.0.0.1"   address written in the reply (only written)
        "code": "227", "text": "Entering Passive Mode"     parts of the reply
        "raw_reply": "227 (1,2,3,{p1},{p2}\\r\\n"   sent as is in its place;
                                   {p1} {p2} {port} stand for the port
        "bind": "127.0.0.2"        listen there (127.x only)
    {"port": {}}        take the next line as "PORT h1,h2,h3,h4,p1,p2" (a
                        "mismatch" when it is not one), remember the address
                        and reply "200 PORT command successful.\\r\\n"
        "code", "text"             parts of the reply
    {"port_connect": {}}  connect to that address now: the data connection
                        of the data steps that follow
        "from": "127.0.0.2"        source address (127.x only)
        "extra": true              a further connection beside the data
                                   connection, watched until the client
                                   closes it (event "data-extra")
        "bytes": "..."             with "extra": sent on it at once
    {"data_send": {"bytes": "..."}}  send the bytes, then close
        "size": N, "offset": O, "repeat": "ab"     in place of "bytes": N
                                   bytes of a pattern from position O: the
                                   "repeat" text over and over, or without
                                   it a byte counter (byte i is i % 256),
                                   made as they go out (N may be far
                                   beyond memory)
        "chunk": n, "delay_ms": m  n bytes at a time, m ms apart
    {"data_recv": {"save_as": "up.bin"}}  read until the client closes, into
                        that file of the --work folder (a plain name)
        "max_bytes": N             stop (and close) after N bytes
    {"data_hold": {}}   read and drop until the client closes, an ABOR
                        arrives or timeout_ms passes (for the whole hold)
    {"data_close": "fin"}  close the data connection ("reset": with a reset)

data_send, data_recv and data_hold use the data connection an earlier step
left open, or else open one: accept on the last "pasv" listener (which then
closes), or connect from 127.0.0.1 to the last "port" address (127.x only).
Their options: "close": "fin" (default), "reset", "keep" to leave the
connection open for the next data step, or "linger" to shut down the
sending side and wait for the client's close before the step ends;
"timeout_ms" (default 30000), the longest wait for the client at any one point.  They end early, and the
script carries on, when an ABOR line arrives that no step has taken yet,
when the client closes the control connection, or on a time-out.  A "fin"
close of a connection with unread bytes is a reset (the kernel's rule).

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
closed.  The data events:

    "pasv-listening", "port-received"      "host", "port"
    "data-accepted", "data-connected"      "data", "peer", "local"
    "data-failed"                          "error"
    "data-sent", "data-held", "data-extra" "data", "bytes", "end"
    "data-received"                        "data", "bytes", "end", "file"

"data" numbers the data connections of a control connection from 0; "peer"
and "local" are "host:port"; "end" is how the step ended: "done",
"max-bytes", "client-closed", "reset", "abor", "timeout" or
"control-closed".  "data-sent" counts the bytes the kernel took, which
the client need not have read.  Text is UTF-8; bytes that are not UTF-8
pass through both ways unchanged (surrogateescape).  The server ends by itself after
--max-seconds, or when the process that started it has gone.

New step kinds are one function each in STEPS, taking the Connection and
the step object; per-connection state belongs on the Connection.
"""

import argparse
import errno
import json
import os
import queue
import select
import socket
import struct
import sys
import threading
import time

IAC = 0xFF
ENC = ("utf-8", "surrogateescape")
STOP = object()          # a step returns this to end the connection's script
EOF = object()           # queued by the reader when the client has closed
SLICE = 0.02             # seconds between looks at ABOR and the control close
CHUNK = 65536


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


def address_text(addr):
    return "%s:%d" % (addr[0], addr[1])


def close_socket(sock, reset=False):
    if reset:
        try:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                            struct.pack("ii", 1, 0))
        except OSError:
            pass
    sock.close()


class DataLink:
    """The data side of one control connection."""

    def __init__(self):
        self.listener = None      # the last "pasv" listener, until it accepts
        self.client_addr = None   # (host, port) of the last "port"
        self.current = None       # (number, socket) of the data steps
        self.count = 0            # data connections so far

    def add(self, sock):
        sock.setblocking(False)
        number, self.count = self.count, self.count + 1
        return number, sock

    def drop_listener(self):
        if self.listener is not None:
            self.listener.close()
            self.listener = None

    def close_current(self, reset=False):
        if self.current is not None:
            close_socket(self.current[1], reset)
            self.current = None

    def close_all(self):
        self.drop_listener()
        self.close_current()


class Connection:
    def __init__(self, index, sock, transcript, work):
        self.index = index
        self.sock = sock
        self.transcript = transcript
        self.work = work
        self.lines = queue.Queue()
        self.client_closed = threading.Event()
        self.data = DataLink()
        self._seen = []          # every received line, in order
        self._taken = 0          # how many of them steps have taken
        self._seen_lock = threading.Lock()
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
        with self._seen_lock:
            self._taken += 1
        return line

    def abor_waiting(self):
        """True when a received line no step has taken yet is an ABOR."""
        with self._seen_lock:
            waiting = self._seen[self._taken:]
        return any(l.strip().upper().startswith("ABOR") for l in waiting)

    def close(self, reset=False):
        if self._closed:
            return
        self._closed = True
        self.data.close_all()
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

    # -- waits of the data steps, all bounded ----------------------------------

    def wait_io(self, sock, writable, deadline, watch_abor=True):
        """"ready", "abor", "timeout" or "control-closed"."""
        while True:
            if watch_abor and self.abor_waiting():
                return "abor"
            left = deadline - time.monotonic()
            want = ([], [sock]) if writable else ([sock], [])
            ready = select.select(want[0], want[1], [],
                                  max(0.0, min(left, SLICE)))
            if ready[0] or ready[1]:
                return "ready"
            if left <= 0:
                return "timeout"
            if self.client_closed.is_set():
                return "control-closed"

    def pause(self, delay):
        """Waits delay seconds; None, or why the wait ended early."""
        deadline = time.monotonic() + delay
        while time.monotonic() < deadline:
            if self.abor_waiting():
                return "abor"
            if self.client_closed.is_set():
                return "control-closed"
            time.sleep(min(SLICE, max(0.0, deadline - time.monotonic())))
        return None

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
        with self._seen_lock:
            self._seen.append(line)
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


# -- data connection steps -----------------------------------------------------

def options(step, kind):
    value = step[kind]
    return value if isinstance(value, dict) else {}


def step_pasv(conn, step):
    opts = options(step, "pasv")
    link = conn.data
    link.drop_listener()
    host = opts.get("bind", "127.0.0.1")
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind((host, 0))
    listener.listen(8)
    listener.setblocking(False)
    link.listener, link.client_addr = listener, None
    port = listener.getsockname()[1]
    conn.record(event="pasv-listening", host=host, port=port)
    return None if conn.send(pasv_reply(opts, host, port)) else STOP


def pasv_reply(opts, host, port):
    p1, p2 = str(port >> 8), str(port & 255)
    if "raw_reply" in opts:
        return (opts["raw_reply"].replace("{p1}", p1).replace("{p2}", p2)
                .replace("{port}", str(port)))
    fields = opts.get("reply_host", host).split(".") + [p1, p2]
    return "%s %s (%s).\r\n" % (opts.get("code", "227"),
                                opts.get("text", "Entering Passive Mode"),
                                ",".join(fields))


def parse_port(line):
    """(host, port) of a PORT line, or None."""
    verb, _, arg = line.partition(" ")
    fields = arg.split(",")
    if verb.upper() != "PORT" or len(fields) != 6:
        return None
    try:
        numbers = [int(f) for f in fields]
    except ValueError:
        return None
    if not all(0 <= n <= 255 for n in numbers):
        return None
    host = ".".join(str(n) for n in numbers[:4])
    return host, numbers[4] << 8 | numbers[5]


def step_port(conn, step):
    opts = options(step, "port")
    line = conn.next_line(seconds(opts, "timeout_ms", 30000))
    if line is None:
        return STOP
    addr = parse_port(line)
    if addr is None:
        conn.record(event="mismatch", line=line,
                    expected="PORT h1,h2,h3,h4,p1,p2")
    else:
        conn.data.drop_listener()
        conn.data.client_addr = addr
        conn.record(event="port-received", host=addr[0], port=addr[1])
    reply = "%s %s\r\n" % (opts.get("code", "200"),
                           opts.get("text", "PORT command successful."))
    return None if conn.send(reply) else STOP


def connect_data(conn, source, timeout):
    """A new connection to the PORT address, or None (recorded why)."""
    addr = conn.data.client_addr
    if addr is None:
        conn.record(event="data-failed", error="no PORT address to connect to")
        return None
    if not addr[0].startswith("127."):
        conn.record(event="data-failed",
                    error="not a loopback address: %s" % addr[0])
        return None
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setblocking(False)
    if source:
        sock.bind((source, 0))
    err = sock.connect_ex(addr)
    if err == errno.EINPROGRESS:
        state = conn.wait_io(sock, True, time.monotonic() + timeout)
        err = sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
        if state != "ready" and not err:
            err = state
    if err:
        sock.close()
        why = os.strerror(err) if isinstance(err, int) else err
        conn.record(event="data-failed", error="connect to %s: %s"
                    % (address_text(addr), why))
        return None
    number, sock = conn.data.add(sock)
    conn.record(event="data-connected", data=number,
                peer=address_text(addr), local=address_text(sock.getsockname()))
    return number, sock


def accept_data(conn, timeout):
    link = conn.data
    state = conn.wait_io(link.listener, False, time.monotonic() + timeout)
    if state != "ready":
        conn.record(event="data-failed",
                    error="no data connection came (%s)" % state)
        return None
    try:
        sock, peer = link.listener.accept()
    except OSError as e:  # the client gave up between the two calls
        conn.record(event="data-failed", error="accept: %s" % e)
        return None
    link.drop_listener()
    number, sock = link.add(sock)
    conn.record(event="data-accepted", data=number, peer=address_text(peer),
                local=address_text(sock.getsockname()))
    return number, sock


def open_data(conn, opts):
    """The data connection of a data step, or None (recorded why)."""
    link = conn.data
    if link.current is None:
        timeout = seconds(opts, "timeout_ms", 30000)
        if link.listener is not None:
            link.current = accept_data(conn, timeout)
        elif link.client_addr is not None:
            link.current = connect_data(conn, None, timeout)
        else:
            conn.record(event="data-failed",
                        error="no PASV or PORT before the data step")
    return link.current


def end_data(conn, opts):
    how = opts.get("close", "fin")
    if how == "linger":
        # Half-close, then wait for the client's close before going on.
        current = conn.data.current
        if current is not None:
            try:
                current[1].shutdown(socket.SHUT_WR)
            except OSError:
                pass
            pull(conn, current[1], lambda data: None, opts)
        how = "fin"
    if how != "keep":
        conn.data.close_current(reset=how == "reset")


class Payload:
    """Bytes to send, given whole."""

    def __init__(self, data):
        self.view = memoryview(data)
        self.size = len(data)

    def piece(self, start, end):
        return self.view[start:end]


class PatternPayload:
    """The bytes of a pattern, made block by block as they are sent, so a
    size far beyond memory can be sent."""

    def __init__(self, opts):
        self.size = int(opts["size"])
        self.unit = (opts["repeat"].encode(*ENC) if "repeat" in opts
                     else bytes(range(256)))
        self.offset = int(opts.get("offset", 0))
        self.block = memoryview(self.unit * (CHUNK // len(self.unit) + 2))

    def piece(self, start, end):
        at = (self.offset + start) % len(self.unit)
        return self.block[at:at + min(end - start, CHUNK)]


def push(conn, sock, payload, opts):
    """Sends the payload; (bytes sent, how it ended)."""
    if not isinstance(payload, (Payload, PatternPayload)):
        payload = Payload(payload)
    timeout = seconds(opts, "timeout_ms", 30000)
    chunk = int(opts.get("chunk", 0)) or payload.size
    delay = seconds(opts, "delay_ms", 0)
    sent = 0
    while sent < payload.size:
        if sent and delay:
            why = conn.pause(delay)
            if why:
                return sent, why
        target = min(payload.size, sent + chunk)
        while sent < target:
            state = conn.wait_io(sock, True, time.monotonic() + timeout)
            if state != "ready":
                return sent, state
            try:
                sent += sock.send(payload.piece(sent, target))
            except BlockingIOError:
                pass
            except OSError:
                return sent, "client-closed"
    return sent, "done"


def pull(conn, sock, sink, opts, whole_wait=False, limit=None,
         watch_abor=True):
    """Reads into sink until the end; (bytes read, how it ended)."""
    timeout = seconds(opts, "timeout_ms", 30000)
    count, deadline = 0, time.monotonic() + timeout
    while limit is None or count < limit:
        state = conn.wait_io(sock, False, deadline, watch_abor)
        if state != "ready":
            return count, state
        want = CHUNK if limit is None else min(CHUNK, limit - count)
        try:
            data = sock.recv(want)
        except BlockingIOError:
            continue
        except OSError:
            return count, "reset"
        if not data:
            return count, "client-closed"
        sink(data)
        count += len(data)
        if not whole_wait:
            deadline = time.monotonic() + timeout
    return count, "max-bytes"


def step_data_send(conn, step):
    opts = options(step, "data_send")
    payload = (PatternPayload(opts) if "size" in opts
               else opts.get("bytes", "").encode(*ENC))
    current = open_data(conn, opts)
    if current is None:
        return None
    sent, end = push(conn, current[1], payload, opts)
    conn.record(event="data-sent", data=current[0], bytes=sent, end=end)
    end_data(conn, opts)
    return None


def step_data_recv(conn, step):
    opts = options(step, "data_recv")
    current = open_data(conn, opts)
    if current is None:
        return None
    name = opts["save_as"]
    limit = int(opts["max_bytes"]) if "max_bytes" in opts else None
    with open(os.path.join(conn.work, name), "wb") as f:
        count, end = pull(conn, current[1], f.write, opts, limit=limit)
    conn.record(event="data-received", data=current[0], bytes=count,
                end=end, file=name)
    end_data(conn, opts)
    return None


def step_data_hold(conn, step):
    opts = options(step, "data_hold")
    current = open_data(conn, opts)
    if current is None:
        return None
    count, end = pull(conn, current[1], lambda data: None, opts,
                      whole_wait=True)
    conn.record(event="data-held", data=current[0], bytes=count, end=end)
    end_data(conn, opts)
    return None


def step_data_close(conn, step):
    conn.data.close_current(reset=step["data_close"] == "reset")
    return None


def watch_extra(conn, number, sock, opts):
    count, end = pull(conn, sock, lambda data: None, opts, whole_wait=True,
                      watch_abor=False)
    conn.record(event="data-extra", data=number, bytes=count, end=end)
    sock.close()


def step_port_connect(conn, step):
    opts = options(step, "port_connect")
    made = connect_data(conn, opts.get("from"),
                        seconds(opts, "timeout_ms", 30000))
    if made is None:
        return None
    if not opts.get("extra"):
        conn.data.close_current()
        conn.data.current = made
        return None
    number, sock = made
    if "bytes" in opts:
        push(conn, sock, opts["bytes"].encode(*ENC), {})
    threading.Thread(target=watch_extra, daemon=True,
                     args=(conn, number, sock, opts)).start()
    return None


STEPS = {
    "send": step_send,
    "send_chunks": step_send_chunks,
    "expect": step_expect,
    "read": step_read,
    "sleep_ms": step_sleep,
    "close": step_close,
    "wait_close": step_wait_close,
    "silent": step_silent,
    "pasv": step_pasv,
    "port": step_port,
    "port_connect": step_port_connect,
    "data_send": step_data_send,
    "data_recv": step_data_recv,
    "data_hold": step_data_hold,
    "data_close": step_data_close,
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
DATA_STEPS = ("pasv", "port", "port_connect", "data_send", "data_recv",
              "data_hold")
DATA_OPTIONS = {
    "pasv": {"reply_host": str, "code": str, "text": str, "raw_reply": str,
             "bind": str},
    "port": {"code": str, "text": str, "timeout_ms": int},
    "port_connect": {"from": str, "extra": bool, "bytes": str,
                     "timeout_ms": int},
    "data_send": {"bytes": str, "size": int, "offset": int, "repeat": str,
                  "chunk": int, "delay_ms": int, "close": str,
                  "timeout_ms": int},
    "data_recv": {"save_as": str, "max_bytes": int, "close": str,
                  "timeout_ms": int},
    "data_hold": {"close": str, "timeout_ms": int},
}


def check_step(step):
    kind = step_kind(step)
    if kind in TEXT_STEPS and not isinstance(step[kind], str):
        raise ValueError("%s takes a string: %r" % (kind, step))
    if kind == "send_chunks" and not all(
            isinstance(c, str) for c in step[kind]):
        raise ValueError("send_chunks takes a list of strings: %r" % step)
    if kind in DATA_STEPS:
        check_data_step(kind, step)
    if kind == "data_close" and step[kind] not in (True, "fin", "reset"):
        raise ValueError('data_close takes "fin" or "reset": %r' % step)


def check_data_step(kind, step):
    value = step[kind]
    if value is True:
        value = {}
    if not isinstance(value, dict):
        raise ValueError("%s takes an object of options: %r" % (kind, step))
    allowed = DATA_OPTIONS[kind]
    for key, v in value.items():
        if key not in allowed or not isinstance(v, allowed[key]) or (
                allowed[key] is int and isinstance(v, bool)):
            raise ValueError("%s: bad option %r in %r" % (kind, key, step))
    for key in ("bind", "from"):
        if key in value and not is_loopback(value[key]):
            raise ValueError("%s: %s must be a 127.x address" % (kind, key))
    if value.get("close", "fin") not in ("fin", "reset", "keep", "linger"):
        raise ValueError('%s: close is "fin", "reset", "keep" or "linger"' % kind)
    if kind == "data_send" and ("bytes" in value) == ("size" in value):
        raise ValueError('data_send takes "bytes" or "size": %r' % step)
    if "size" in value and value["size"] < 0 or value.get("repeat") == "":
        raise ValueError("data_send: bad pattern: %r" % step)
    if kind == "data_recv" and not is_plain_name(value.get("save_as")):
        raise ValueError("data_recv: save_as must be a plain file name")


def is_loopback(host):
    try:
        return socket.inet_aton(host)[0] == 127 and host.count(".") == 3
    except OSError:
        return False


def is_plain_name(name):
    return (isinstance(name, str) and name not in ("", ".", "..")
            and not any(c in name for c in "/\\\0"))


def serve_connection(index, sock, transcript, connections, work):
    conn = Connection(index, sock, transcript, work)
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


def accept_forever(srv, transcript, connections, work):
    index = 0
    while True:
        sock, _ = srv.accept()
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_OOBINLINE, 1)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=serve_connection, daemon=True,
                         args=(index, sock, transcript, connections,
                               work)).start()
        index += 1


def main(argv):
    p = argparse.ArgumentParser(description="scripted FTP server")
    p.add_argument("--script", required=True)
    p.add_argument("--port-file", required=True)
    p.add_argument("--transcript", required=True)
    p.add_argument("--work", help="folder of the data_recv files "
                   "(default: the transcript's folder)")
    p.add_argument("--max-seconds", type=float, default=120)
    args = p.parse_args(argv)
    try:
        connections = load_script(args.script)
    except (OSError, ValueError, KeyError, TypeError) as e:
        print("scripted_ftpd: bad script: %s" % e, file=sys.stderr)
        return 2
    work = args.work or os.path.dirname(os.path.abspath(args.transcript))
    transcript = Transcript(args.transcript)
    srv = listen()
    end_after(args.max_seconds, transcript)
    watch_parent()
    write_port_file(args.port_file, srv.getsockname()[1])
    accept_forever(srv, transcript, connections, work)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
