#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Tests the bash completion of velk against sample scripts in a temporary
# directory.  Needs bash 4 or later and awk; does not need the bash-completion
# package.
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/velk-completion.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT

# shellcheck source=velk
source "$here/velk" || { echo "FAIL: cannot source $here/velk"; exit 1; }

passed=0
failed=0

# complete_line WORD... : runs the completion with the last word as the one
# being completed (or word number $CWORD when that is set) and leaves the
# sorted candidates, one a line, in $got.
complete_line()
{
	COMP_WORDS=("$@")
	COMP_CWORD=${CWORD:-$((${#COMP_WORDS[@]} - 1))}
	COMP_LINE="$*"
	COMP_POINT=${#COMP_LINE}
	COMPREPLY=()
	_velk velk "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}"
	got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort)
}

# expect "DESCRIPTION" "EXPECTED (one a line)" WORD...
expect()
{
	local what=$1 want=$2
	shift 2
	complete_line "$@"
	want=$(printf '%s' "$want" | LC_ALL=C sort)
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

# A sample script: simple, negated and derived switches, configurations, a
# lower-case special word, a tab after the word, and lines that are not
# definitions.
{
	printf '%s\n' \
		'; sample' \
		'#SWITCH JAVA' \
		'#SWITCH !SCSI2940' \
		'#switch winrun' \
		'#SWITCH !!WIN95 WINRUN !JAVA &' \
		'#CONFIG Laptop WINRUN !SCSI2940' \
		'#CONFIG DEFAULT JAVA' \
		' #SWITCH NOTME' \
		'#SWITCHX NOTME2' \
		'JAVA    #SWITCH NOTME3' \
		'#FILE   OUT out.txt'
	printf '#CONFIG\tTABBED A B\r\n'
} > hex.ini

printf '#SWITCH OTHER\n#CONFIG OTHERCFG OTHER\n' > other.ini
printf '#SWITCH BESIDE\n' > velk.ini
mkdir sub

# WIN95 is derived: naming it fails, so it is never offered.
all=(JAVA SCSI2940 WINRUN LAPTOP DEFAULT TABBED)

expect "options after -" \
	"$(printf '%s\n' -D -F -H -P -T -V -d -f -h -p -t -v)" \
	velk -
expect "options, one letter typed" "-t" velk -t
expect "script file name glued to -f" \
	"$(printf '%s\n' -fhex.ini)" velk -fhe
expect "directory glued to -F" "-Fsub/" velk -Fsu
expect "names from -f script, upper case" "$(printf '%s\n' JAVA)" \
	velk -fhex.ini JA
expect "names match case-insensitively, lower case kept" \
	"$(printf '%s\n' java)" velk -fhex.ini ja
expect "negated form, ! escaped for history expansion" "$(printf '%s\n' '\!SCSI2940')" \
	velk -fhex.ini '!SC'
expect "mixed case typed gives lower case" "$(printf '%s\n' '\!scsi2940')" \
	velk -fhex.ini '!sC'
expect "negated form keeps lower case, no derived switch" "$(printf '%s\n' '\!winrun')" \
	velk -fhex.ini '!win'
expect "escaped ! typed" "$(printf '%s\n' '\!LAPTOP')" \
	velk -fhex.ini '\!LA'
expect "each ! of several escaped" "$(printf '%s\n' '\!\!LAPTOP')" \
	velk -fhex.ini '!\!LA'
expect "empty word offers every name and its escaped ! form" \
	"$(printf '%s\n' "${all[@]}"; printf '\\!%s\n' "${all[@]}")" velk -fhex.ini ''
expect "derived switch not offered" "" velk -fhex.ini WIN9
expect "-f without .ini, as velk tries it" "$(printf '%s\n' TABBED)" \
	velk -fhex TA
expect "last -f wins" "$(printf '%s\n' OTHER OTHERCFG)" \
	velk -fhex.ini -fother OT
CWORD=1 expect "-f after the word counts too" "$(printf '%s\n' OTHER OTHERCFG)" \
	velk OT -fother.ini
expect "/f is an option as well" "$(printf '%s\n' OTHER OTHERCFG)" \
	velk /fother.ini OT
expect "no names from lines that are no definitions" "" \
	velk -fhex.ini NOTM
expect "missing script gives nothing" "" velk -fnosuch.ini J

# The default script: the program path with its extension replaced by .ini.
mkdir bin
printf '#SWITCH FROMBIN\n' > bin/velk.ini
expect "default script beside a path to the program" \
	"$(printf '%s\n' FROMBIN)" ./bin/velk FR
printf '#SWITCH FROMEXE\n' > bin/gen.ini
expect "extension of the program replaced" "$(printf '%s\n' FROMEXE)" \
	./bin/gen.exe FR
printf '#SWITCH DOUBLE\n' > bin/tool.ini.ini
expect "default name with .ini appended" "$(printf '%s\n' DOUBLE)" \
	./bin/tool FR DO
expect "bare program name: script in the current directory" \
	"$(printf '%s\n' BESIDE)" velk BE
expect "empty -f means the default script" "$(printf '%s\n' BESIDE)" \
	velk -fhex.ini -f BE

# velk never looks for its script beside the binary found through PATH: a
# bare name means the working directory only.
rm velk.ini
cp /dev/null bin/velk
chmod +x bin/velk
PATH="$tmp/bin:$PATH" expect "no script beside the binary on PATH" "" velk FR

# Sources declared with #SOURCE count, from the working directory (not the
# script's), with .ini tried, and with the -P prefix in front, as velk reads
# them; a source that includes itself is read once.
mkdir -p conf stage/conf
printf '#SWITCH MAIN\n#SOURCE PART conf/part\n' > top.ini
printf '#SWITCH PARTNAME\n#SOURCE SELF conf/part.ini\n#CONFIG PARTCFG MAIN\n' > conf/part.ini
printf '#SWITCH STAGED\n' > stage/conf/part.ini
expect "names from a #SOURCE file" "$(printf '%s\n' PARTNAME PARTCFG)" velk -ftop.ini PART
expect "-P prefixes #SOURCE names" "$(printf '%s\n' STAGED)" velk -ftop.ini -Pstage/ ST
CWORD=2 expect "-P after the word counts too" "$(printf '%s\n' STAGED)" velk -ftop.ini ST -Pstage/
(cd conf && complete_line velk -f../top.ini P && [[ -z $got ]]) &&
	{ passed=$((passed + 1)); echo "ok: sources resolve from the working directory, not the script's"; } ||
	{ failed=$((failed + 1)); echo "FAIL: a source was found relative to the script"; }

# A device is never read as the script (it could wait for input for ever).
expect "no names from /dev/stdin" "" velk -f/dev/stdin A

# Directories after -P, files and directories after -F.
mkdir -p outdir
expect "directory glued to -P" "-Poutdir/" velk -Pout
expect "only directories after -p" "$(printf '%s\n' -pstage/ -psub/)" velk -ps
expect "files after -F" "$(printf '%s\n' -Fother.ini -Foutdir/)" velk -Fo

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
