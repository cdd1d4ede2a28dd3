#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bash completion of velk-matrix loads, completes options and values, and offers exactly the
# options that velk-matrix --help lists.
#   tests/matrix_completion.sh <velk-matrix>
set -u
matrix=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/velk-matrix-completion.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
# shellcheck source=../contrib/bash-completion/velk-matrix
source "$here/contrib/bash-completion/velk-matrix" || { echo "FAIL: cannot source the completion"; exit 1; }
failed=0

complete_words() {
	COMP_WORDS=("$@")
	COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
	COMPREPLY=()
	_velk_matrix velk-matrix "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
	got=""
	((${#COMPREPLY[@]})) && got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ')
}
expect() {  # DESCRIPTION EXPECTED WORD...
	local what=$1 want=$2
	shift 2
	complete_words "$@"
	if [[ $got == "$want" ]]; then
		echo "ok: $what"
	else
		echo "FAIL: $what: expected '$want', got '$got'"
		failed=1
	fi
}

cd "$tmp" || exit 1
mkdir snapdir
touch site.ini fleet.txt
expect "long option" "--shard " velk-matrix --sh
expect "coverage option" "--coverage " velk-matrix --cov
expect "no value offered for --explain" "" velk-matrix --explain s
expect "format values" "json " velk-matrix --format j
expect "format value after =" "text " velk-matrix --format=t
expect "directory for --check" "snapdir " velk-matrix --check sn
expect "file for the script" "site.ini " velk-matrix -j 4 si
expect "no value offered for --jobs" "" velk-matrix --jobs ''

# Every option of --help, and no other, is offered.
help=$("$matrix" --help | grep -oE '(^|[ ,])--?[a-zA-Z][-a-zA-Z]*' | tr -d ' ,' | LC_ALL=C sort -u | tr '\n' ' ')
offered=$(printf '%s\n' $_velk_matrix_options | LC_ALL=C sort -u | tr '\n' ' ')
if [[ $help == "$offered" ]]; then
	echo "ok: options match --help"
else
	echo "FAIL: options differ from --help: help '$help', completion '$offered'"
	failed=1
fi
exit $failed
