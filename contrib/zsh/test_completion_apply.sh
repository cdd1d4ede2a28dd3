#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Tests the zsh completion of velk-apply (contrib/zsh/_velk-apply), with
# compadd, compset and _files replaced by stubs that record what it offers:
# its options (the same as its --help lists), and velk's names after them
# through velk's own _velk.  Needs zsh; without it prints "SKIP: ...".
#   contrib/zsh/test_completion_apply.sh <velk-apply-binary>
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if ! command -v zsh >/dev/null 2>&1; then
	echo "SKIP: zsh is not installed; the zsh completion of velk-apply is not checked"
	exit 0
fi
case $1 in /*) apply=$1 ;; *) apply=$PWD/$1 ;; esac
tmp=$(mktemp -d "${TMPDIR:-/tmp}/velk-apply-zsh.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
passed=0
failed=0

# complete CURRENT WORD...: what the completion offers for word CURRENT (1 is
# the command), sorted, one a line; directory and file completion show as
# "<dirs>" and "<files>".
complete()
{
	local current=$1
	shift
	(cd "$tmp" && zsh -f -c '
		compadd() {
			while [[ $1 == -* && $1 != -- ]]; do
				[[ $1 == -S ]] && shift
				shift
			done
			[[ $1 == -- ]] && shift
			local w
			for w; do [[ $w == "$PREFIX"* || -n $unfiltered ]] && print -r -- "$w"; done
		}
		compset() { IPREFIX=${PREFIX[1,$2]}; PREFIX=${PREFIX[$2+1,-1]}; }
		_files() { if [[ $1 == -/ ]]; then print -r -- "$IPREFIX<dirs>"; else print -r -- "$IPREFIX<files>"; fi; }
		source "$1" >/dev/null
		source "$2" >/dev/null
		shift 2
		CURRENT=$1; shift
		words=("$@")
		PREFIX=${words[CURRENT]}
		_velk_apply
	' zsh "$here/_velk" "$here/_velk-apply" "$current" "$@") | LC_ALL=C sort
}

# expect DESCRIPTION EXPECTED WORD...: completes the last word.
expect()
{
	local what=$1 want=$2 got
	shift 2
	got=$(complete "$#" "$@")
	want=$(printf '%s' "$want" | LC_ALL=C sort)
	if [ "$got" = "$want" ]; then
		passed=$((passed + 1)); echo "ok: $what"
	else
		failed=$((failed + 1)); echo "FAIL: $what"
		echo "  words:    $*"
		echo "  expected: $(printf '%s' "$want" | tr '\n' ' ')"
		echo "  got:      $(printf '%s' "$got" | tr '\n' ' ')"
	fi
}

cd "$tmp" || exit 1
printf '#SWITCH PROD\n#CONFIG PRODAPI PROD\n' >site.ini
printf '#SWITCH BESIDE\n' >velk.ini

expect "the long options of --help, and --" \
	"$( (echo --; "$apply" --help | grep -o -- '--[a-z][a-z-]*') | LC_ALL=C sort -u)" velk-apply --
expect "long option" "--dry-run" velk-apply --dr
expect "a format" "json" velk-apply --format j
expect "a directory for --root" "<dirs>" velk-apply --root st
expect "nothing for the value of --mode" "" velk-apply --mode ''
expect "velk's names after --" "$(printf '%s\n' PROD PRODAPI)" velk-apply --diff -- -fsite.ini PR
expect "velk's names after a valued option" "$(printf '%s\n' PROD PRODAPI)" \
	velk-apply --validate '*=true %s' -- -fsite.ini PR
expect "the default script is velk.ini, as for velk" "BESIDE" velk-apply BE

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
