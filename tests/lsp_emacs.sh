#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# velk-lsp in Debian's Emacs with eglot (elpa-eglot), in batch, with contrib/emacs's set-up:
# tests/lsp_emacs.el opens tests/lsp_clients/main.velk in a scratch copy and checks
# diagnostics, the inactive line, hover, definition, rename and a change of selection.
#   tests/lsp_emacs.sh VELK_LSP
# Needs emacs with eglot and a built velk-lsp; without them prints "SKIP: ...".
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
server=${1:-}
if ! command -v emacs >/dev/null 2>&1; then
	echo "SKIP: emacs is not installed; eglot is not tested"
	exit 0
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/velk-emacs.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/work" "$tmp/home"
# -q: no init file, but the site start-up that activates Debian's elpa packages.
if ! HOME=$tmp/home emacs --batch -q \
	--eval '(kill-emacs (if (require (quote eglot) nil t) 0 3))' >/dev/null 2>&1; then
	echo "SKIP: eglot is not installed (Debian: elpa-eglot); eglot is not tested"
	exit 0
fi

# The set-up compiles without a warning, with or without a server to test it on.
cp "$root/contrib/emacs/velk-lsp.el" "$tmp/"
if HOME=$tmp/home emacs --batch -q --eval '(setq byte-compile-error-on-warn t)' \
	-f batch-byte-compile "$tmp/velk-lsp.el" >"$tmp/compile" 2>&1; then
	echo "ok: contrib/emacs/velk-lsp.el compiles without warnings"
else
	echo "FAIL: contrib/emacs/velk-lsp.el does not compile cleanly:"
	grep -v '^Loading' "$tmp/compile"
	exit 1
fi
rm -f "$tmp/velk-lsp.el" "$tmp/velk-lsp.elc"
# velk-mode shows every special word of the dispatch table, and no other.
table=$(sed -n '/^\/\/ ORDER SPECIAL WORDS/,/^\/\/ ORDER SPECIAL WORDS/p' "$root/src/script/dispatch.cpp" |
	grep -o '{"#[A-Z]*"' | tr -d '{"#' | LC_ALL=C sort | tr '\n' ' ')
mode=$(HOME=$tmp/home emacs --batch -q -l "$root/contrib/emacs/velk-lsp.el" \
	--eval '(princ (mapconcat (quote identity) (sort (copy-sequence velk-special-words) (quote string<)) " "))' 2>/dev/null)
if [ -n "$table" ] && [ "$table" = "$mode " ]; then
	echo "ok: velk-mode knows the special words of src/script/dispatch.cpp"
else
	echo "FAIL: velk-special-words of contrib/emacs/velk-lsp.el is '$mode', the dispatch table has '$table'"
	exit 1
fi

if [ -z "$server" ] || [ ! -x "$server" ]; then
	echo "SKIP: velk-lsp is not built; eglot is not tested"
	exit 0
fi
# The editor runs in the scratch copy: the server's name must not depend on where we are.
server=$(cd "$(dirname "$server")" && pwd)/${server##*/}
cp "$here/lsp_clients/main.velk" "$here/lsp_clients/parts.velk" "$tmp/work/"

# Emacs keeps nothing outside the scratch directory; the timeout bounds the whole run.
status=0
HOME=$tmp/home VELK_LSP=$server VELK_ROOT=$root VELK_WORK=$tmp/work \
	timeout -k 5 90 emacs --batch -q \
	-l "$here/lsp_emacs.el" </dev/null >"$tmp/out" 2>"$tmp/err" || status=$?
cat "$tmp/out"
if [ "$status" -ne 0 ]; then
	[ "$status" -eq 124 ] && echo "FAIL: Emacs did not finish within 90 s"
	grep -q '^FAIL' "$tmp/out" || echo "FAIL: emacs ended with status $status"
	[ -s "$tmp/err" ] && { echo "--- emacs's messages"; tail -n 40 "$tmp/err"; }
	exit 1
fi
grep -q '^ok: velk-lsp ends with status 0' "$tmp/out" || { echo "FAIL: the driver did not get to the end"; exit 1; }
exit 0
