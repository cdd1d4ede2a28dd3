#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that the Vim file type detection takes every example script for a
# velk script, also those whose first directive comes after a long comment
# header, and leaves an ordinary .ini file and a shell script alone.
# Needs vim; without it prints "SKIP: ...".
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
examples=$(cd "$here/../../examples" && pwd)
if ! command -v vim >/dev/null 2>&1; then
	echo "SKIP: vim is not installed; the file type detection is not checked"
	exit 0
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/velk-vim.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT

# A runtime of our own: no user vimrc, the system runtime for filetype.vim,
# our ftdetect first so that the detection under test is ours.
mkdir -p "$tmp/home"
filetype_of()
{
	HOME=$tmp/home vim -N -u NONE -i NONE -es \
		--cmd "set runtimepath^=$here" \
		-c 'filetype on' -c "edit $1" -c "call writefile([&filetype], '$tmp/ft')" -c 'qa!' \
		</dev/null >/dev/null 2>&1
	cat "$tmp/ft" 2>/dev/null
	rm -f "$tmp/ft"
}

failed=0
expect()
{
	local file=$1 want=$2 got
	got=$(filetype_of "$file")
	if [ "$got" = "$want" ]; then
		echo "ok: ${file#"$tmp/"} is '$want'"
	else
		echo "FAIL: ${file#"$tmp/"}: filetype '$got', expected '$want'"
		failed=1
	fi
}

while IFS= read -r script; do
	expect "$script" velk
done < <(find "$examples" -name '*.ini' | LC_ALL=C sort)

# A directive after 200 lines of comments, under a name that says nothing.
{ for i in $(seq 200); do echo "; comment $i"; done; echo '#SWITCH LATE'; } >"$tmp/late-script"
expect "$tmp/late-script" velk
printf '[section]\nkey=value\n' >"$tmp/plain.ini"
expect "$tmp/plain.ini" dosini
printf '#!/bin/sh\n#FILE is not a directive here\n' >"$tmp/script"
expect "$tmp/script" sh

exit "$failed"
