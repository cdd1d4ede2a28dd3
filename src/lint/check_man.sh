#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks velk-lint(1): groff renders it without a warning, and it documents every code that
# velk-lint --list-codes prints.
set -u
page=$1 lint=$2
[ -r "$page" ] || { echo "FAIL: $page is missing"; exit 1; }
status=0
for code in $("$lint" --list-codes | cut -d' ' -f1); do
	grep -q "^\.B $code\$" "$page" || { echo "FAIL: $code is not documented in ${page##*/}"; status=1; }
done
if ! command -v groff >/dev/null 2>&1; then
	echo "SKIP: groff is not installed; ${page##*/} rendering not checked (codes: $([ $status = 0 ] && echo ok || echo FAIL))"
	exit $status
fi
out=$(groff -man -ww -z "$page" 2>&1)
if [ -n "$out" ]; then
	echo "FAIL: groff -man -ww -z ${page##*/}:"
	printf '%s\n' "$out"
	status=1
fi
[ $status = 0 ] && echo "ok: ${page##*/}"
exit $status
