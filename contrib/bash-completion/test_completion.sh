#!/usr/bin/env bash
# Tests the bash completion of velk against sample scripts in a temporary
# directory.  Needs bash 4 or later; does not need the bash-completion package.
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

all=(JAVA SCSI2940 WINRUN WIN95 LAPTOP DEFAULT TABBED)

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
expect "negated form" "$(printf '%s\n' '!SCSI2940')" velk -fhex.ini '!SC'
expect "mixed case typed gives lower case" "$(printf '%s\n' '!scsi2940')" \
	velk -fhex.ini '!sC'
expect "negated form keeps lower case" "$(printf '%s\n' '!winrun' '!win95')" \
	velk -fhex.ini '!win'
expect "escaped ! for interactive shells" "$(printf '%s\n' '\!LAPTOP')" \
	velk -fhex.ini '\!LA'
expect "empty word offers every name and its ! form" \
	"$(printf '%s\n' "${all[@]}"; printf '!%s\n' "${all[@]}")" velk -fhex.ini ''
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

# A bare name not in the current directory is looked for beside the binary
# found through PATH.
rm velk.ini
cp /dev/null bin/velk
chmod +x bin/velk
PATH="$tmp/bin:$PATH" expect "bare program name found through PATH" \
	"$(printf '%s\n' FROMBIN)" velk FR

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
