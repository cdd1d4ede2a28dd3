#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# velk-lsp in Debian's Neovim, headless, with its built-in client and contrib/neovim's set-up:
# tests/lsp_neovim.lua opens tests/lsp_clients/main.velk and its include in a scratch copy and
# checks diagnostics, inactive lines, hover, definition, rename and a change of selection.
#   tests/lsp_neovim.sh VELK_LSP
# Needs nvim and a built velk-lsp; without them prints "SKIP: ...".
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
server=${1:-}
if [ -z "$server" ] || [ ! -x "$server" ]; then
	echo "SKIP: velk-lsp is not built; Neovim's client is not tested"
	exit 0
fi
# The editor runs in the scratch copy: the server's name must not depend on where we are.
server=$(cd "$(dirname "$server")" && pwd)/${server##*/}
if ! command -v nvim >/dev/null 2>&1; then
	echo "SKIP: nvim is not installed; Neovim's client is not tested"
	exit 0
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/velk-nvim.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/work" "$tmp/home"
cp "$here/lsp_clients/main.velk" "$here/lsp_clients/parts.velk" "$tmp/work/"

# Neovim keeps its state, cache and lsp.log below HOME: below the scratch directory here.  The
# timeout bounds the whole run, should Neovim itself stop answering.
status=0
HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/config XDG_DATA_HOME=$tmp/home/data \
	XDG_STATE_HOME=$tmp/home/state XDG_CACHE_HOME=$tmp/home/cache \
	VELK_LSP=$server VELK_ROOT=$root VELK_WORK=$tmp/work \
	timeout -k 5 90 nvim --headless --clean -i NONE -n -u "$here/lsp_neovim.lua" \
	</dev/null >"$tmp/out" 2>"$tmp/err" || status=$?
cat "$tmp/out"
if [ "$status" -ne 0 ]; then
	[ "$status" -eq 124 ] && echo "FAIL: Neovim did not finish within 90 s"
	grep -q '^FAIL' "$tmp/out" || echo "FAIL: nvim ended with status $status"
	[ -s "$tmp/err" ] && { echo "--- nvim's stderr"; cat "$tmp/err"; }
	log=$(find "$tmp/home" -name lsp.log 2>/dev/null | head -n 1)
	[ -n "$log" ] && [ -s "$log" ] && { echo "--- $log"; tail -n 40 "$log"; }
	exit 1
fi
grep -q '^ok: velk-lsp ends with status 0' "$tmp/out" || { echo "FAIL: the driver did not get to the end"; exit 1; }
exit 0
