#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that the manual pages render without warnings: velk's and each companion program's.
# groff must print nothing with -ww; mandoc -T lint must be clean at level
# warning when mandoc is installed.  Without groff the check is skipped.
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
pages=("$here"/*.1 "$here"/*.5)
status=0

for page in "${pages[@]}"; do
	if [ ! -r "$page" ]; then
		echo "FAIL: $page is missing"
		status=1
	fi
done
[ "$status" -eq 0 ] || exit 1

if ! command -v groff >/dev/null 2>&1; then
	echo "SKIP: groff is not installed; manual pages not checked"
	exit 0
fi

for page in "${pages[@]}"; do
	out=$(groff -man -ww -z "$page" 2>&1)
	if [ -n "$out" ]; then
		echo "FAIL: groff -man -ww -z ${page##*/}:"
		printf '%s\n' "$out"
		status=1
	else
		echo "ok: groff ${page##*/}"
	fi
done

if command -v mandoc >/dev/null 2>&1; then
	for page in "${pages[@]}"; do
		if ! out=$(mandoc -T lint -W warning "$page" 2>&1) || [ -n "$out" ]; then
			echo "FAIL: mandoc -T lint -W warning ${page##*/}:"
			printf '%s\n' "$out"
			status=1
		else
			echo "ok: mandoc ${page##*/}"
		fi
	done
else
	echo "note: mandoc is not installed; lint step skipped"
fi

exit "$status"
