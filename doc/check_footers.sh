#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that every manual page of the package names it the same way in its footer: the .TH
# line of each page in doc/, and of each page the build generates for installation, says
# DATE and "velk VERSION", and its title and section are those of its file name.
#   doc/check_footers.sh VERSION DATE GENERATED_DIR
set -u

[ $# -eq 3 ] || { echo "usage: $0 VERSION DATE GENERATED_DIR" >&2; exit 2; }
version=$1 date=$2 generated=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
status=0
fail() { echo "FAIL: $*"; status=1; }

# check FILE NAME TEXT: the .TH line of FILE, the page NAME (e.g. velk-apply.1) whose text is TEXT.
check()
{
	local file=$1 name=$2 text=$3 th want
	th=$(printf '%s\n' "$text" | grep '^\.TH ')
	if [ "$(printf '%s\n' "$th" | grep -c .)" -ne 1 ]; then
		fail "$file: not exactly one .TH line"
		return
	fi
	want=".TH $(printf '%s' "${name%.*}" | tr '[:lower:]' '[:upper:]') ${name##*.} $date \"velk $version\" "
	if [ "${th:0:${#want}}" = "$want" ]; then
		echo "ok: $file: $th"
	else
		fail "$file: '$th' does not start with '$want'"
	fi
}

sources=()
for page in "$here"/*.[1-8]; do
	[ -f "$page" ] || continue
	name=${page##*/}
	sources+=("$name")
	check "doc/$name" "$name" "$(cat "$page")"
done
[ ${#sources[@]} -gt 0 ] || fail "no manual page in $here"

for name in "${sources[@]}"; do
	if [ -f "$generated/$name.gz" ]; then
		check "$generated/$name.gz" "$name" "$(gzip -dc "$generated/$name.gz")"
	elif [ -f "$generated/$name" ]; then
		check "$generated/$name" "$name" "$(cat "$generated/$name")"
	else
		fail "$name was not generated in $generated"
	fi
done
exit "$status"
