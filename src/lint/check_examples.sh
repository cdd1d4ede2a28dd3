#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Lints every script under examples/ in its own directory, with a clean environment, as a run
# of the example would be made, reading no .velk-lint of the tree around it. A script must lint
# clean at warning, unless it is listed below with the codes it shows on purpose (and then it
# must still show them, so the list stays true).
#
#   check_examples.sh <velk-lint> <examples-dir>
set -u
. "$(dirname "${BASH_SOURCE[0]}")/../../tests/helper.sh"
lint=$1 examples=$2
case $lint in /*) ;; *) lint=$PWD/$lint ;; esac

# SCRIPT (relative to examples/) and the codes it is expected to show, with the reason.
declare -A expected=()

while IFS= read -r script; do
	rel=${script#"$examples"/}
	out=$(cd "$(dirname "$script")" && env -i PATH=/usr/bin:/bin "$lint" --quiet --no-config "$(basename "$script")" 2>&1)
	rc=$?
	want=${expected[$rel]:-}
	if [[ -z $want ]]; then
		if [[ $rc -ne 0 ]]; then
			test_fail "$rel is not lint clean (status $rc):"$'\n'"$out"
		else
			test_ok "$rel"
		fi
		continue
	fi
	for code in $want; do
		if [[ $out != *"[$code]"* ]]; then
			test_fail "$rel no longer shows $code: update the list in ${0##*/}"$'\n'"$out"
			continue 2
		fi
	done
	other=$(printf '%s\n' "$out" | grep -v -E "\\[($(echo "$want" | tr ' ' '|'))\\]$" || true)
	if [[ -n $other ]]; then
		test_fail "$rel shows more than $want:"$'\n'"$other"
	else
		test_ok "$rel (shows $want on purpose)"
	fi
done < <(find "$examples" -name '*.ini' -type f | LC_ALL=C sort)
test_done
