#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that velk-lint(1) documents every code that velk-lint --list-codes prints.
set -u
. "$(dirname "${BASH_SOURCE[0]}")/../../tests/helper.sh"
page=$1 lint=$2
[ -r "$page" ] || { echo "FAIL: $page is missing"; exit 1; }
for code in $("$lint" --list-codes | cut -d' ' -f1); do
	grep -q "^\.B $code\$" "$page" || test_fail "$code is not documented in ${page##*/}"
done
# doc/check_man.sh renders every page.
[ "$test_failed" = 0 ] && test_ok "${page##*/}"
test_done
