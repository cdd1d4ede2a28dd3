#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Tests the fish completion of velk (contrib/fish/velk.fish) against sample
# scripts with fish's own "complete -C", and that its names program is the
# bash completion's.  Needs fish; without it prints "SKIP: ...".
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if ! command -v fish >/dev/null 2>&1; then
	echo "SKIP: fish is not installed; the fish completion is not checked"
	exit 0
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/velk-fish.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
passed=0
failed=0

program() { sed -n "/^$1'\$/,/^'\$/p" "$2" | sed '1d;$d'; }
if [ "$(program 'set -g __velk_names_awk ' "$here/velk.fish")" = \
		"$(program _velk_names_awk= "$here/../bash-completion/velk")" ]; then
	passed=$((passed + 1)); echo "ok: the names program is the bash completion's"
else
	failed=$((failed + 1)); echo "FAIL: the names program of velk.fish differs from the bash completion's"
fi

# expect DESCRIPTION EXPECTED COMMANDLINE: what fish offers at the end of the
# command line, without descriptions, sorted.
expect()
{
	local what=$1 want=$2 line=$3 got
	got=$(cd "$tmp" && HOME=$tmp XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data \
		fish --no-config -c 'source $argv[1]; complete -C $argv[2]' "$here/velk.fish" "$line" |
		cut -f 1 | LC_ALL=C sort)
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
printf '%s\n' '#SWITCH JAVA' '#SWITCH !SCSI' '#SWITCH WIN95 JAVA !SCSI &' '#CONFIG LAPTOP JAVA' \
	'#SOURCE PART conf/part' > hex.ini
mkdir -p conf stage/conf bin
printf '#SWITCH PARTNAME\n' > conf/part.ini
printf '#SWITCH STAGED\n' > stage/conf/part.ini
printf '#SWITCH BESIDE\n' > bin/velk.ini

expect "options" "$(printf '%s\n' -D -F -H -P -T -V -d -f -h -p -t -v)" "velk -"
expect "names, no derived switch" "JAVA" "velk -fhex.ini J"
expect "empty word: names and negations" \
	"$(printf '%s\n' JAVA SCSI LAPTOP PARTNAME '!JAVA' '!SCSI' '!LAPTOP' '!PARTNAME')" "velk -fhex.ini "
expect "derived switch not offered" "" "velk -fhex.ini WIN"
expect "lower case kept" "laptop" "velk -fhex.ini la"
expect "negated name" "!SCSI" "velk -fhex.ini !S"
expect "names of #SOURCE files, .ini tried" "PARTNAME" "velk -fhex P"
expect "-P prefixes #SOURCE names" "STAGED" "velk -fhex.ini -Pstage/ ST"
expect "default script beside a path to the program" "BESIDE" "bin/velk B"
PATH="$tmp/bin:$PATH" expect "no script beside the binary on PATH" "" "velk B"
expect "directories after -P" "$(printf '%s\n' -Pstage/)" "velk -Pst"
expect "files after -F" "-Fhex.ini" "velk -Fhe"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
