#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Loads the bash completion of velk-lint and checks that it completes options, their values,
# and the names a script defines.
set -u
. "$(dirname "${BASH_SOURCE[0]}")/../../tests/helper.sh"
test_scratch
# shellcheck source=/dev/null
source "$1" || { echo "FAIL: cannot source $1"; exit 1; }

expect() {
	local what=$1 want=$2
	shift 2
	COMP_WORDS=("$@")
	COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
	COMPREPLY=()
	_velk_lint velk-lint "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
	test_same "$what" "$want" "$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ')"
}

printf '#SWITCH !LAN\n#CONFIG OFFICE LAN\n' >"$scratch/s.ini"
cd "$scratch" || exit 1
expect "an option" "--severity= " velk-lint --sev
expect "a format" "gcc json sarif velk " velk-lint --format=
expect "an environment mode" "inherit " velk-lint -e i
expect "the names of the script" "lan " velk-lint s.ini l
expect "names with ! forms" "!lan !office " velk-lint --quiet s.ini '!'
test_done
