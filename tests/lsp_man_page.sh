#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that velk-lsp(1) documents what velk-lsp offers: every long option of its --help, and
# every command that its answer to initialize lists for workspace/executeCommand.
#   tests/lsp_man_page.sh PAGE VELK_LSP
# Needs python3 for the protocol exchange; without it, or without velk-lsp, prints "SKIP: ...".
set -u

page=${1:-} server=${2:-}
[ -r "$page" ] || { echo "FAIL: $page is missing"; exit 1; }
if [ -z "$server" ] || [ ! -x "$server" ]; then
	echo "SKIP: velk-lsp is not built; its page is not compared with it"
	exit 0
fi
if ! command -v python3 >/dev/null 2>&1; then
	echo "SKIP: python3 is not installed; velk-lsp's page is not compared with it"
	exit 0
fi
status=0
# In the page, a - is written \-.
documented() { grep -E '^\.B[IR]? ' "$page" | grep -qF -- "$(printf '%s' "$1" | sed 's/-/\\-/g')"; }

options=$("$server" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
[ -n "$options" ] || { echo "FAIL: velk-lsp --help names no long option"; exit 1; }
for opt in $options; do
	if documented "$opt"; then echo "ok: $opt is in ${page##*/}"
	else echo "FAIL: $opt of velk-lsp --help is not documented in ${page##*/}"; status=1; fi
done

commands=$(timeout 30 python3 - "$server" <<'PY'
import json, subprocess, sys
def frame(m):
    b = json.dumps(m).encode()
    return b"Content-Length: %d\r\n\r\n" % len(b) + b
talk = frame({"jsonrpc": "2.0", "id": 1, "method": "initialize",
              "params": {"processId": None, "rootUri": None, "capabilities": {}}})
talk += frame({"jsonrpc": "2.0", "id": 2, "method": "shutdown"})
talk += frame({"jsonrpc": "2.0", "method": "exit"})
out = subprocess.run([sys.argv[1], "--stdio"], input=talk, capture_output=True, timeout=20).stdout
while out:
    head, _, rest = out.partition(b"\r\n\r\n")
    length = int(head.split(b":")[1])
    message, out = json.loads(rest[:length]), rest[length:]
    if message.get("id") == 1:
        caps = message["result"]["capabilities"]
        print("\n".join(caps.get("executeCommandProvider", {}).get("commands", [])))
PY
)
[ -n "$commands" ] || { echo "FAIL: velk-lsp's answer to initialize lists no command"; exit 1; }
for cmd in $commands; do
	if grep -q "^\.B $cmd\$" "$page"; then echo "ok: the command $cmd is in ${page##*/}"
	else echo "FAIL: the command $cmd is not documented in ${page##*/}"; status=1; fi
done
exit "$status"
