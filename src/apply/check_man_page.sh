#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that velk-apply's manual page renders without warnings (groff -man -ww, and
# mandoc -T lint where installed).  Without groff the check is skipped.
#   src/apply/check_man_page.sh doc/velk-apply.1
set -u
page=$1
[ -r "$page" ] || { echo "FAIL: $page is missing"; exit 1; }
if ! command -v groff >/dev/null 2>&1; then
    echo "SKIP: groff is not installed; $page not checked"
    exit 0
fi
status=0
out=$(groff -man -ww -z "$page" 2>&1)
if [ -n "$out" ]; then
    echo "FAIL: groff -man -ww -z ${page##*/}:"
    printf '%s\n' "$out"
    status=1
else
    echo "ok: groff ${page##*/}"
fi
if command -v mandoc >/dev/null 2>&1; then
    if ! out=$(mandoc -T lint -W warning "$page" 2>&1) || [ -n "$out" ]; then
        echo "FAIL: mandoc -T lint -W warning ${page##*/}:"
        printf '%s\n' "$out"
        status=1
    else
        echo "ok: mandoc ${page##*/}"
    fi
fi
exit "$status"
