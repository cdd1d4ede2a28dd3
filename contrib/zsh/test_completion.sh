#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Tests the zsh completion of velk (contrib/zsh/_velk) against sample scripts,
# with compadd, compset and _files replaced by stubs that record what the
# completion offers.  Its names program must be the bash completion's.
# Needs zsh; without it prints "SKIP: ...".
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if ! command -v zsh >/dev/null 2>&1; then
	echo "SKIP: zsh is not installed; the zsh completion is not checked"
	exit 0
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/velk-zsh.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
passed=0
failed=0

program() { sed -n "/^$1'\$/,/^'\$/p" "$2" | sed '1d;$d'; }
if [ "$(program _velk_names_awk= "$here/_velk")" = "$(program _velk_names_awk= "$here/../bash-completion/velk")" ]; then
	passed=$((passed + 1)); echo "ok: the names program is the bash completion's"
else
	failed=$((failed + 1)); echo "FAIL: the names program of _velk differs from the bash completion's"
fi

# complete CURRENT WORD...: what the completion offers for word CURRENT (1 is
# the command), sorted, one a line; directory and file completion show as
# "<dirs>" and "<files>" after the part of the word that compset took.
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
		shift
		CURRENT=$1; shift
		words=("$@")
		PREFIX=${words[CURRENT]}
		# -U: the completion filters the names itself.
		unfiltered=1
		_velk
	' zsh "$here/_velk" "$current" "$@") | LC_ALL=C sort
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
printf '%s\n' '#SWITCH JAVA' '#SWITCH !SCSI' '#SWITCH WIN95 JAVA !SCSI &' '#CONFIG LAPTOP JAVA' \
	'#SOURCE PART conf/part' > hex.ini
mkdir -p conf stage/conf bin
printf '#SWITCH PARTNAME\n' > conf/part.ini
printf '#SWITCH STAGED\n' > stage/conf/part.ini
printf '#SWITCH BESIDE\n' > bin/velk.ini

expect "options" "$(printf '%s\n' -D -F -H -P -T -V -d -f -h -p -t -v)" velk -
expect "names, no derived switch" "$(printf '%s\n' JAVA)" velk -fhex.ini J
expect "derived switch not offered" "" velk -fhex.ini WIN
expect "lower case kept" "$(printf '%s\n' laptop)" velk -fhex.ini la
expect "negated name escaped" "$(printf '%s\n' '\!SCSI')" velk -fhex.ini '!S'
expect "empty word: names and escaped negations" \
	"$(printf '%s\n' JAVA SCSI LAPTOP PARTNAME '\!JAVA' '\!SCSI' '\!LAPTOP' '\!PARTNAME')" velk -fhex.ini ''
expect "names of #SOURCE files" "$(printf '%s\n' PARTNAME)" velk -fhex P
expect "-P prefixes #SOURCE names" "$(printf '%s\n' STAGED)" velk -fhex.ini -Pstage/ ST
expect "default script beside a path to the program" "$(printf '%s\n' BESIDE)" bin/velk B
PATH="$tmp/bin:$PATH" expect "no script beside the binary on PATH" "" velk B
expect "directories after -P" "-P<dirs>" velk -Pst
expect "files after -F" "-F<files>" velk -Fhe

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
