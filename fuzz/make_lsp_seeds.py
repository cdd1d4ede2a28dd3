#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Makes seeds for fuzz/fuzz_lsp.cpp from the golden cases: each seed is what a client sends,
framed: the case's main script as the open document's new text, then a few requests on it.
Usage: fuzz/make_lsp_seeds.py SEED_DIR"""
import glob
import json
import os
import sys

here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
URI = "untitled:s.ini"


def frame(m):
    b = json.dumps(m).encode()
    return b"Content-Length: %d\r\n\r\n" % len(b) + b


def script_of(case):
    section, name, files, args = None, None, {}, []
    for line in open(case, encoding="utf-8", errors="surrogateescape"):
        if line.startswith("=== "):
            words = line.split()
            section, name = words[1], (words[2] if len(words) > 2 else None)
            if section == "file":
                files[name] = ""
            continue
        if section == "file":
            files[name] += line
        elif section == "args":
            args.append(line.strip())
    script = next((a[2:] for a in args if a[:2] in ("-f", "-F")), "velk.ini")
    return files.get(script, files.get(script + ".ini", next(iter(files.values()), "")))


requests = [
    ("textDocument/hover", {"position": {"line": 0, "character": 9}}),
    ("textDocument/completion", {"position": {"line": 1, "character": 1}}),
    ("textDocument/definition", {"position": {"line": 2, "character": 4}}),
    ("textDocument/rename", {"position": {"line": 0, "character": 9}, "newName": "NEWNAME"}),
    ("textDocument/codeAction", {"range": {"start": {"line": 0, "character": 0}, "end": {"line": 9, "character": 0}}}),
]
count = 0
for i, case in enumerate(sorted(glob.glob(os.path.join(here, "tests/golden/*.case")))):
    text = script_of(case)
    method, params = requests[i % len(requests)]
    params = dict(params, textDocument={"uri": URI})
    seed = frame({"jsonrpc": "2.0", "method": "textDocument/didChange",
                  "params": {"textDocument": {"uri": URI, "version": i}, "contentChanges": [{"text": text}]}})
    seed += frame({"jsonrpc": "2.0", "id": i, "method": method, "params": params})
    with open(os.path.join(out, os.path.basename(case)[:-5]), "wb") as f:
        f.write(seed)
    count += 1
extra = [
    {"jsonrpc": "2.0", "id": 1, "method": "workspace/executeCommand", "params": {"command": "velk.preview"}},
    {"jsonrpc": "2.0", "id": 2, "method": "workspace/executeCommand",
     "params": {"command": "velk.setSelection", "arguments": [["!office"]]}},
    {"jsonrpc": "2.0", "id": 3, "method": "workspace/symbol", "params": {"query": "P"}},
    {"jsonrpc": "2.0", "method": "$/cancelRequest", "params": {"id": 4}},
    {"jsonrpc": "2.0", "id": 5, "method": "shutdown"},
]
for j, m in enumerate(extra):
    with open(os.path.join(out, "protocol-%d" % j), "wb") as f:
        f.write(frame(m))
    count += 1
print("%d seeds in %s" % (count, out))
