#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""velk-lsp agrees with velk-lint and with velk on the golden cases: for every case of velk or of
velk-lint, the diagnostics the server publishes (code, source, line and column) are the findings
velk-lint prints for the same text and selection; and for every velk case that runs no command,
the files the server's preview returns are the files velk writes when it runs the case.

Usage: lsp_agreement_test.py VELK_LSP VELK_LINT VELK GOLDEN_DIR"""
import base64
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing is written beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lsp_client import Client, file_uri  # noqa: E402

LSP, LINT, VELK, GOLDEN = (os.path.abspath(a) for a in sys.argv[1:5])
BASE_ENV = {"PATH": "/usr/local/bin:/usr/bin:/bin", "LC_ALL": "C", "TZ": "UTC"}


def decode(text):
    """The golden cases' escapes, as tests/golden/README.md gives them."""
    out = bytearray()
    lines = text.split("\n")
    for i, line in enumerate(lines):
        noeol = line.endswith("<NOEOL>")
        if noeol:
            line = line[:-len("<NOEOL>")]
        pos = 0
        for m in re.finditer(r"<(CR|TAB|NUL|x[0-9A-Fa-f]{2}|REPEAT (\d+):([^>]*))>", line):
            out += line[pos:m.start()].encode("utf-8", "surrogateescape")
            token = m.group(1)
            if token == "CR":
                out += b"\r"
            elif token == "TAB":
                out += b"\t"
            elif token == "NUL":
                out += b"\0"
            elif token.startswith("x"):
                out.append(int(token[1:], 16))
            else:
                out += m.group(3).encode() * int(m.group(2))
            pos = m.end()
        out += line[pos:].encode("utf-8", "surrogateescape")
        if i < len(lines) - 1 and not noeol:
            out += b"\n"
    return bytes(out)


def sections(path):
    found = {"file": {}}
    name = None
    for line in open(path, encoding="utf-8", errors="surrogateescape").read().split("\n"):
        if line.startswith("=== "):
            words = line.split(" ", 2)
            name = (words[1], words[2] if len(words) > 2 else None)
            if name[0] == "file":
                found["file"][name[1]] = []
            else:
                found[name[0]] = []
            continue
        if name is None:
            continue
        (found["file"][name[1]] if name[0] == "file" else found[name[0]]).append(line)
    # The line end before the next header ends the last line, not a blank one.
    def content(lines):
        return decode("\n".join(lines[:-1]) + "\n") if lines and lines[-1] == "" else decode("\n".join(lines))
    found["file"] = {n: content(l) for n, l in found["file"].items()}
    for key in ("args", "env", "program"):
        if key in found:
            lines = found[key][:-1] if found[key] and found[key][-1] == "" else found[key]
            found[key] = [decode(l).decode("utf-8", "surrogateescape") for l in lines]
    return found


def selection_of(case):
    """(script, names, env mode) as the case's command line gives them, or None when the server
    cannot be given the same (a path prefix, codes turned off, an option file)."""
    args = case.get("args", [])
    program = (case.get("program") or ["velk"])[0]
    env = "clean" if program == "velk-lint" else "inherit"
    script, names = None, []
    if program == "velk":
        for a in args:
            if a[:2] in ("-f", "-F"):
                script = a[2:]
            elif a[:2] in ("-p", "-P", "-h", "-H"):
                return None
            elif a.startswith("-"):
                continue
            elif a:
                names.append(a)
        return (script or "velk.ini", names, env)
    for a in args:
        if a.startswith("--env="):
            env = a[6:]
        elif a == "--format=velk" or a.startswith("--format") or a.startswith("--severity") or a == "--no-config":
            continue
        elif a.startswith("-"):
            return None
        elif script is None:
            script = a
        else:
            names.append(a)
    if script is None or any(n.endswith(".velk-lint") or n == ".velk-lint" for n in case["file"]):
        return None
    return (script, names, env)


def physical_places(data):
    """velk's line numbers of a source as editor places: velk reads at most 511 bytes at a time, up to
    and with a line feed, and counts every read as a line. Maps (line) -> (physical line, column shift)."""
    places, number = {}, 0
    lines = data.split(b"\n")
    for physical, line in enumerate(lines, 1):
        last = physical == len(lines)
        if last and not line:
            break
        length = len(line) + (0 if last else 1)
        for piece in range(max(1, -(-length // 511))):
            number += 1
            places[number] = (physical, piece * 511)
    return places


def lay_out(case, into):
    for name, data in case["file"].items():
        path = os.path.join(into, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def environment(case):
    env = dict(BASE_ENV)
    for line in case.get("env", []):
        if "=" in line:
            k, v = line.split("=", 1)
            env[k] = v
    return env


def server_answers(work, script, names, env_mode, env, preview):
    c = Client(LSP, cwd=work)
    c.proc.args  # noqa: B018
    try:
        c.initialize(work, {"velk": {"selection": names, "env": env_mode}})
        path = os.path.join(work, script)
        if not os.path.isfile(path) and os.path.isfile(path + ".ini"):
            path += ".ini"
        uri = c.open(path)
        result = c.request("workspace/executeCommand", {"command": "velk.preview", "arguments": [uri]}) if preview else None
        c.request("workspace/symbol", {"query": ""})  # every diagnostic is published before its answer
        published = {}
        for m in c.notes:
            if m["method"] == "textDocument/publishDiagnostics":
                published[m["params"]["uri"]] = m["params"]["diagnostics"]
        c.finish()
        return published, result
    finally:
        if c.proc.poll() is None:
            c.proc.kill()
        c.proc.wait()
        c.proc.stdout.close()
        c.proc.stderr.close()


def main():
    failures, compared, previews, skipped = [], 0, 0, 0
    scratch = tempfile.mkdtemp(prefix="velk-lsp-agree-")
    try:
        for case_path in sorted(glob.glob(os.path.join(GOLDEN, "*.case"))):
            name = os.path.basename(case_path)[:-5]
            case = sections(case_path)
            program = (case.get("program") or ["velk"])[0]
            if program not in ("velk", "velk-lint"):
                continue
            chosen = selection_of(case)
            if chosen is None or not case["file"]:
                skipped += 1
                continue
            script, names, env_mode = chosen
            env = environment(case)
            texts = b"".join(case["file"].values())
            runs_commands = re.search(rb"^\s*#(RUN|RDRUN)\b", texts, re.M | re.I) is not None
            work = os.path.join(scratch, name)
            os.makedirs(work)
            lay_out(case, work)
            os.makedirs(os.path.join(work, "tmp"), exist_ok=True)
            env["TMPDIR"] = os.path.join(work, "tmp")
            lint = subprocess.run([LINT, "--no-config", "--format=json", "--env=" + env_mode, script, *names],
                                  cwd=work, capture_output=True, env=env, timeout=60)
            if lint.returncode == 2:
                skipped += 1
                shutil.rmtree(work)
                continue
            expected = []
            for f in json.loads(lint.stdout.decode("utf-8", "surrogateescape")):
                line, shift = physical_places(case["file"].get(f["file"], b"")).get(f["line"], (f["line"], 0))
                expected.append((f["file"], line, f["column"] + shift, f["code"]))
            expected.sort()
            # Server's environment: the case's, so that "inherit" means the same to both.
            saved = dict(os.environ)
            os.environ.clear()
            os.environ.update(env)
            try:
                published, preview = server_answers(work, script, names, env_mode, env,
                                                    program == "velk" and not runs_commands)
            finally:
                os.environ.clear()
                os.environ.update(saved)
            got = []
            for uri, diagnostics in published.items():
                rel = os.path.relpath(uri[len("file://"):], work) if uri.startswith("file://") else uri
                for d in diagnostics:
                    if "code" in d:
                        got.append((rel, d["range"]["start"]["line"] + 1, d["range"]["start"]["character"] + 1,
                                    d["code"]))
            got.sort()
            # An editor holds text, not bytes: a source that is not UTF-8 reaches the server changed.
            utf8 = True
            for data in case["file"].values():
                try:
                    data.decode("utf-8")
                except UnicodeDecodeError:
                    utf8 = False
            compared += utf8
            if utf8 and got != expected:
                failures.append("%s: diagnostics differ from velk-lint's\n  velk-lint: %s\n  velk-lsp:  %s"
                                % (name, expected, got))
            if preview is not None and utf8:
                previews += 1
                run_dir = os.path.join(scratch, name + ".run")
                os.makedirs(os.path.join(run_dir, "tmp"))
                lay_out(case, run_dir)
                env["TMPDIR"] = os.path.join(run_dir, "tmp")
                argv0 = (case.get("argv0") or ["velk"])[0]
                ran = subprocess.run([argv0, *case.get("args", [])], executable=VELK, cwd=run_dir, capture_output=True, env=env,
                                     stdin=subprocess.DEVNULL, timeout=60)
                written = {}
                for root, _, files in os.walk(run_dir):
                    for f in files:
                        path = os.path.join(root, f)
                        rel = os.path.relpath(path, run_dir)
                        data = open(path, "rb").read()
                        if case["file"].get(rel) != data and not rel.startswith("tmp" + os.sep):
                            written[rel] = data.decode("utf-8", "surrogateescape")
                shown = {}
                for f in preview["files"]:
                    data = base64.b64decode(f["base64"]) if "base64" in f else f["text"].encode()
                    if case["file"].get(os.path.normpath(f["name"])) != data:
                        shown[os.path.normpath(f["name"])] = data.decode("utf-8", "surrogateescape")
                # A write that fails on the device itself (/dev/full) shows only when it is made.
                if any(n.startswith("/dev/") for n in re.findall(r"#FILE\s+\S+\s+(\S+)", texts.decode("latin-1"), re.I)):
                    previews -= 1
                elif shown != written:
                    failures.append("%s: preview differs from velk's run\n  velk:    %r\n  preview: %r"
                                    % (name, written, shown))
                elif preview["status"] != ran.returncode:
                    failures.append("%s: preview status %d, velk's %d" % (name, preview["status"], ran.returncode))
                shutil.rmtree(run_dir)
            shutil.rmtree(work)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for f in failures:
        print("FAIL:", f)
    print("%d cases compared with velk-lint, %d previews with velk's run, %d cases the server cannot be given "
          "the same way" % (compared, previews, skipped))
    if compared == 0:
        print("FAIL: no case compared")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
