#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Parses contrib/helix/languages.toml as TOML and checks that the language velk is served by a
# server defined there, run as velk-lsp --stdio, with the settings under the names velk-lsp
# reads.  Helix is no Debian package, so its own check cannot run here.
# Needs python3 with tomllib (3.11); without it prints "SKIP: ...".
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if ! command -v python3 >/dev/null 2>&1 || ! python3 -c 'import tomllib' 2>/dev/null; then
	echo "SKIP: python3 with tomllib (3.11) is not installed; languages.toml is not checked"
	exit 0
fi
python3 - "$here/languages.toml" <<'PY'
import sys, tomllib
try:
    with open(sys.argv[1], "rb") as f:
        doc = tomllib.load(f)
except tomllib.TOMLDecodeError as e:
    print("FAIL: languages.toml is not TOML: %s" % e)
    sys.exit(1)
bad = False
def check(cond, what):
    global bad
    print(("ok: " if cond else "FAIL: ") + what)
    bad = bad or not cond
langs = [l for l in doc.get("language", []) if l.get("name") == "velk"]
check(len(langs) == 1, "one [[language]] named velk")
servers = doc.get("language-server", {})
if langs:
    lang = langs[0]
    check("velk" in lang.get("file-types", []), "file type *.velk")
    check(lang.get("comment-token") == ";", "comments start with ;")
    names = lang.get("language-servers", [])
    check(names == ["velk-lsp"], "served by velk-lsp")
    for name in names:
        check(name in servers, "[language-server.%s] is defined" % name)
server = servers.get("velk-lsp", {})
check(server.get("command") == "velk-lsp" and server.get("args") == ["--stdio"],
      "runs velk-lsp --stdio")
velk = server.get("config", {}).get("velk", {})
check(isinstance(velk.get("selection"), list)
      and all(isinstance(n, str) for n in velk["selection"]), "config.velk.selection is a list of names")
check(velk.get("env") in ("clean", "inherit"), "config.velk.env is clean or inherit")
check(set(velk) <= {"selection", "env"}, "config.velk holds only selection and env")
sys.exit(1 if bad else 0)
PY
