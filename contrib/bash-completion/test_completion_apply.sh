#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Tests the bash completion of velk-apply: its own options (the same as its
# --help lists), and velk's names after "--".
#   contrib/bash-completion/test_completion_apply.sh <velk-apply-binary>
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
case $1 in /*) apply=$1 ;; *) apply=$PWD/$1 ;; esac
tmp=$(mktemp -d "${TMPDIR:-/tmp}/velk-apply-completion.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT

# shellcheck source=velk-apply
source "$here/velk-apply" || { echo "FAIL: cannot source $here/velk-apply"; exit 1; }
passed=0
failed=0

# expect "DESCRIPTION" "EXPECTED (one a line)" WORD...: completes the last word.
expect()
{
	local what=$1 want=$2 got
	shift 2
	COMP_WORDS=("$@")
	COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
	COMP_LINE="$*"
	COMP_POINT=${#COMP_LINE}
	COMPREPLY=()
	_velk_apply velk-apply "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}"
	got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort)
	want=$(printf '%s\n' "$want" | LC_ALL=C sort)
	if [[ $got == "$want" ]]; then
		passed=$((passed + 1))
		echo "ok: $what"
	else
		failed=$((failed + 1))
		echo "FAIL: $what"
		echo "  words:    $*"
		echo "  expected: $(printf '%s' "$want" | tr '\n' ' ')"
		echo "  got:      $(printf '%s' "$got" | tr '\n' ' ')"
	fi
}

cd "$tmp" || exit 1
printf '#SWITCH PROD\n#CONFIG PRODAPI PROD\n' >site.ini
printf '#SWITCH BESIDE\n' >velk.ini
mkdir stage

help_options=$("$apply" --help | grep -o -- '--[a-z][a-z-]*' | LC_ALL=C sort -u)
listed=$(printf '%s\n' $_velk_apply_options | grep -- '^--' | LC_ALL=C sort -u)
if [[ $help_options == "$listed" ]]; then
	passed=$((passed + 1))
	echo "ok: the completion lists the long options of --help"
else
	failed=$((failed + 1))
	echo "FAIL: --help has: $(echo $help_options); the completion has: $(echo $listed)"
fi

expect "long option" "--dry-run" velk-apply --dr
expect "option after another" "--diff" velk-apply -n --dif
expect "nothing for the value of --validate" "" velk-apply --validate ''
expect "a format" "json" velk-apply --format j
expect "a directory for --root" "stage" velk-apply --root st
expect "velk's names after --root and its value" "$(printf '%s\n' PROD PRODAPI)" \
	velk-apply --root stage --mode '*=0640' -- -fsite.ini PR
expect "velk's options after --" "$(printf '%s\n' -fsite.ini)" velk-apply -n -- -fsi
expect "velk's names after --" "$(printf '%s\n' PROD PRODAPI)" velk-apply --diff -- -fsite.ini PR
expect "velk's names after --validate and its value" "$(printf '%s\n' PROD PRODAPI)" \
	velk-apply --validate '*=true %s' -- -fsite.ini PR
expect "the default script is velk.ini, as for velk" "BESIDE" velk-apply BE

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
