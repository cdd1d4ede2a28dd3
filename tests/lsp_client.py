# SPDX-License-Identifier: MIT
"""A small client of the Language Server Protocol for velk-lsp's tests: frames JSON-RPC messages
with Content-Length headers over the server's standard input and output, as an editor does.
Every wait has a bound, so that a server that hangs fails the test instead of stopping it."""
import json
import os
import select
import subprocess
import time

WAIT = 20.0  # seconds any one answer may take before the test fails


def frame(message):
    body = message if isinstance(message, bytes) else json.dumps(message).encode()
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


def file_uri(path):
    from urllib.parse import quote
    return "file://" + quote(os.path.abspath(path))


class Client:
    def __init__(self, server, args=(), cwd=None):
        self.proc = subprocess.Popen([server, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, cwd=cwd)
        self.buffer = b""
        self.next_id = 0
        self.notes = []  # notifications received and not yet taken

    def write(self, data):
        # Reads while it writes, as an editor does: a server that answers a long message while it
        # is still arriving would otherwise block on a full pipe, and so would the client.
        out, inp = self.proc.stdin.fileno(), self.proc.stdout.fileno()
        deadline = time.monotonic() + WAIT
        view = memoryview(data)
        while view:
            left = deadline - time.monotonic()
            assert left > 0, "the server took no input for %s seconds" % WAIT
            readable, writable, _ = select.select([inp], [out], [], left)
            if readable:
                chunk = os.read(inp, 65536)
                if chunk:
                    self.buffer += chunk
            if writable:
                try:
                    view = view[os.write(out, view[:65536]):]
                except BrokenPipeError:
                    return

    def send(self, message):
        self.write(frame(message))

    def notify(self, method, params=None):
        self.send({"jsonrpc": "2.0", "method": method, "params": params or {}})

    def request_id(self):
        self.next_id += 1
        return self.next_id

    def start_request(self, method, params=None):
        rid = self.request_id()
        self.send({"jsonrpc": "2.0", "id": rid, "method": method, "params": params or {}})
        return rid

    def read_message(self, deadline):
        while True:
            head, sep, rest = self.buffer.partition(b"\r\n\r\n")
            if sep:
                length = None
                for line in head.split(b"\r\n"):
                    name, _, value = line.partition(b":")
                    if name.strip().lower() == b"content-length":
                        length = int(value)
                assert length is not None, "a message from the server without Content-Length: %r" % head
                if len(rest) >= length:
                    self.buffer = rest[length:]
                    return json.loads(rest[:length])
            left = deadline - time.monotonic()
            assert left > 0, "the server gave no answer in %s seconds" % WAIT
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if not ready:
                continue
            chunk = os.read(self.proc.stdout.fileno(), 65536)
            if not chunk:
                return None
            self.buffer += chunk

    def response(self, rid):
        deadline = time.monotonic() + WAIT
        while True:
            m = self.read_message(deadline)
            assert m is not None, "the server ended before answering request %s" % rid
            if "method" in m and "id" not in m:
                self.notes.append(m)
                continue
            if m.get("id") == rid:
                return m

    def request(self, method, params=None):
        m = self.response(self.start_request(method, params))
        assert "error" not in m, "%s failed: %s" % (method, m["error"])
        return m["result"]

    def diagnostics(self, uri):
        """The next diagnostics published for a URI."""
        deadline = time.monotonic() + WAIT
        while True:
            for i, m in enumerate(self.notes):
                if m["method"] == "textDocument/publishDiagnostics" and m["params"]["uri"] == uri:
                    del self.notes[i]
                    return m["params"]["diagnostics"]
            m = self.read_message(deadline)
            assert m is not None, "the server ended before publishing diagnostics for %s" % uri
            if "method" in m and "id" not in m:
                self.notes.append(m)

    def initialize(self, root, options=None):
        result = self.request("initialize", {"processId": os.getpid(), "rootUri": file_uri(root),
                                             "capabilities": {}, "initializationOptions": options or {}})
        self.notify("initialized")
        return result

    def open(self, path, text=None):
        if text is None:
            with open(path, encoding="utf-8", errors="surrogateescape", newline="") as f:
                text = f.read()
        uri = file_uri(path)
        self.notify("textDocument/didOpen", {"textDocument": {"uri": uri, "languageId": "velk", "version": 1,
                                                              "text": text}})
        return uri

    def change(self, uri, text, version=2):
        self.notify("textDocument/didChange", {"textDocument": {"uri": uri, "version": version},
                                               "contentChanges": [{"text": text}]})

    def finish(self, shutdown=True):
        """Shuts down (or not), sends exit and answers the exit status."""
        if shutdown:
            self.request("shutdown")
        self.notify("exit")
        return self.wait()

    def wait(self):
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        try:
            return self.proc.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise AssertionError("the server did not end in %s seconds" % WAIT)
