#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Tests the fish completion of velk-apply (contrib/fish/velk-apply.fish) with
# fish's own "complete -C": its options (the same as its --help lists), and
# velk's names after them.  Needs fish; without it prints "SKIP: ...".
#   contrib/fish/test_completion_apply.sh <velk-apply-binary>
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if ! command -v fish >/dev/null 2>&1; then
	echo "SKIP: fish is not installed; the fish completion of velk-apply is not checked"
	exit 0
fi
case $1 in /*) apply=$1 ;; *) apply=$PWD/$1 ;; esac
tmp=$(mktemp -d "${TMPDIR:-/tmp}/velk-apply-fish.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
passed=0
failed=0

# expect DESCRIPTION EXPECTED COMMANDLINE: what fish offers at the end of the
# command line, without descriptions, sorted.
expect()
{
	local what=$1 want=$2 line=$3 got
	got=$(cd "$tmp" && HOME=$tmp XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data \
		fish --no-config -c 'source $argv[1]; source $argv[2]; complete -C $argv[3]' \
		"$here/velk.fish" "$here/velk-apply.fish" "$line" | cut -f 1 | LC_ALL=C sort)
	want=$(printf '%s' "$want" | LC_ALL=C sort)
	if [ "$got" = "$want" ]; then
		passed=$((passed + 1)); echo "ok: $what"
	else
		failed=$((failed + 1)); echo "FAIL: $what"
		echo "  line:     $line"
		echo "  expected: $(printf '%s' "$want" | tr '\n' ' ')"
		echo "  got:      $(printf '%s' "$got" | tr '\n' ' ')"
	fi
}

cd "$tmp" || exit 1
printf '#SWITCH PROD\n#CONFIG PRODAPI PROD\n' >site.ini
printf '#SWITCH BESIDE\n' >velk.ini
mkdir stage

expect "the long options of --help" "$("$apply" --help | grep -o -- '--[a-z][a-z-]*' | LC_ALL=C sort -u)" \
	"velk-apply --"
expect "long option" "--dry-run" "velk-apply --dr"
expect "option after another" "--diff" "velk-apply -n --dif"
expect "a format" "json" "velk-apply --format j"
expect "a directory for --root" "stage/" "velk-apply --root st"
expect "velk's options after --" "-fsite.ini" "velk-apply -n -- -fsi"
expect "velk's names after --" "$(printf '%s\n' PROD PRODAPI)" "velk-apply --diff -- -fsite.ini PR"
expect "velk's names after a valued option" "$(printf '%s\n' PROD PRODAPI)" \
	"velk-apply --validate '*=true %s' -- -fsite.ini PR"
expect "the default script is velk.ini, as for velk" "BESIDE" "velk-apply BE"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
