#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times velk-lsp as an editor meets it: a script of LINES lines with SWITCHES switches and two
included sources, opened; then one-character edits (time from didChange to the diagnostics
published) and hovers (time to the answer); then the server's resident memory.
Usage: lsp_bench.py VELK_LSP WORKDIR [LINES] [SWITCHES] [ROUNDS]"""
import json
import os
import random
import statistics
import sys
import time

sys.dont_write_bytecode = True  # nothing is written beside the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from lsp_client import Client, file_uri  # noqa: E402

server, work = sys.argv[1], os.path.abspath(sys.argv[2])
lines = int(sys.argv[3]) if len(sys.argv) > 3 else 10000
switches = int(sys.argv[4]) if len(sys.argv) > 4 else 200
rounds = int(sys.argv[5]) if len(sys.argv) > 5 else 50
rng = random.Random(20020410)
os.makedirs(work, exist_ok=True)
words = ["alpha", "beta", "gamma", "delta", "port", "host", "path", "user", "mode", "level"]


def body(count, names):
    out = []
    while len(out) < count:
        kind = rng.random()
        if kind < 0.05:
            a = rng.choice(names)
            out += ["#IF %s" % a, "        inside %s %s" % (a, rng.choice(words)), "#ELSE",
                    "        outside %s" % a, "#ENDIF"]
        elif kind < 0.10:
            out.append("        %s = %%HOST%%" % rng.choice(words))
        else:
            expr = rng.choice(names) if rng.random() < 0.6 else "%s %s &" % (rng.choice(names), rng.choice(names))
            out.append("%-7s %s %s %d" % (expr if len(expr) <= 7 else rng.choice(names), rng.choice(words),
                                          rng.choice(words), rng.randrange(1000)))
    return out[:count]


names = ["S%03d" % i for i in range(switches)]
head = ["#SWITCH %s" % n if i % 3 else "#SWITCH !%s" % n for i, n in enumerate(names)]
head += ["#CONFIG OFFICE S000 S001 !S002", "#DEFINE HOST example.org",
         "#SOURCE INCA part_a.ini", "#SOURCE INCB part_b.ini", "#FILE OUT out.txt", "#SEND OUT"]
share = (lines - len(head) - 2) // 3
for name in ("part_a.ini", "part_b.ini"):
    with open(os.path.join(work, name), "w") as f:
        f.write("\n".join(body(share, names)) + "\n")
main_lines = head + ["#INCLUD INCA"] + body(share, names) + ["#INCLUD INCB"]
main_text = "\n".join(main_lines) + "\n"
main = os.path.join(work, "main.ini")
with open(main, "w") as f:
    f.write(main_text)
total = len(main_lines) + 2 * share

c = Client(server, cwd=work)
c.initialize(work, {"velk": {"selection": ["office"], "env": "clean"}})
uri = c.open(main)
first = c.diagnostics(uri)
# The line to edit: a text line of the main script, far from its start.
edit_line = len(head) + share // 2
while not main_lines[edit_line].startswith("S"):
    edit_line += 1
edits = []
for i in range(rounds):
    changed = list(main_lines)
    changed[edit_line] = changed[edit_line] + ("x" if i % 2 == 0 else "")
    text = "\n".join(changed) + "\n"
    c.notes.clear()
    start = time.perf_counter()
    c.change(uri, text, i + 2)
    c.diagnostics(uri)
    edits.append((time.perf_counter() - start) * 1000)
# The client's own share of each edit above: encoding the didChange and decoding the publish,
# done here again alone, so that the server's share can be told apart.
client = []
published = json.dumps({"jsonrpc": "2.0", "method": "textDocument/publishDiagnostics",
                        "params": {"uri": uri, "diagnostics": first}}).encode()
for i in range(rounds):
    start = time.perf_counter()
    json.dumps({"jsonrpc": "2.0", "method": "textDocument/didChange",
                "params": {"textDocument": {"uri": uri, "version": i + 2},
                           "contentChanges": [{"text": text}]}}).encode()
    json.loads(published)
    client.append((time.perf_counter() - start) * 1000)
hovers = []
for i in range(rounds * 4):
    line = edit_line + (i % 7)
    start = time.perf_counter()
    c.request("textDocument/hover", {"textDocument": {"uri": uri}, "position": {"line": line, "character": 1}})
    hovers.append((time.perf_counter() - start) * 1000)
status = open("/proc/%d/status" % c.proc.pid).read()
rss = {k: int(v.split()[0]) for k, v in (l.split(":", 1) for l in status.splitlines()) if k in ("VmRSS", "VmHWM")}
c.finish()
print("workload: %d lines (main script and 2 included sources), %d switches, %d diagnostics at open"
      % (total, switches, len(first)))
print("didChange -> publishDiagnostics: median %.2f ms (min %.2f, max %.2f, %d edits)"
      % (statistics.median(edits), min(edits), max(edits), len(edits)))
print("  of which the client's own JSON (encode the edit, decode the publish): median %.2f ms"
      % statistics.median(client))
print("hover: median %.3f ms (min %.3f, max %.3f, %d requests)"
      % (statistics.median(hovers), min(hovers), max(hovers), len(hovers)))
print("resident memory: %.1f MiB now, %.1f MiB at most" % (rss["VmRSS"] / 1024, rss["VmHWM"] / 1024))
