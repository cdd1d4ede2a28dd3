#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The manual page of velk-matrix renders without warnings (groff -man -ww -z, and mandoc -T lint
# where installed).
#   tests/matrix_man_page.sh <velk-matrix>   (the binary is not used)
set -u
page=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/doc/velk-matrix.1
[[ -r $page ]] || { echo "FAIL: $page is missing"; exit 1; }
command -v groff > /dev/null || { echo "SKIP: groff is not installed; manual page not checked"; exit 0; }
out=$(groff -man -ww -z "$page" 2>&1)
[[ -z $out ]] || { echo "FAIL: groff: $out"; exit 1; }
if command -v mandoc > /dev/null; then
	out=$(mandoc -T lint -W warning "$page" 2>&1) && [[ -z $out ]] || { echo "FAIL: mandoc: $out"; exit 1; }
fi
echo "ok: velk-matrix.1"
