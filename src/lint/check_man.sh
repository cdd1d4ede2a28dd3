#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that velk-lint(1) documents every code that velk-lint --list-codes prints.
set -u
page=$1 lint=$2
[ -r "$page" ] || { echo "FAIL: $page is missing"; exit 1; }
status=0
for code in $("$lint" --list-codes | cut -d' ' -f1); do
	grep -q "^\.B $code\$" "$page" || { echo "FAIL: $code is not documented in ${page##*/}"; status=1; }
done
# doc/check_man.sh renders every page.
[ $status = 0 ] && echo "ok: ${page##*/}"
exit $status
