#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Tests the bash completion of one program against its table of cases below, in a scratch
# directory; given the program's binary, also that the completion offers the options its
# --help lists.  Needs bash 4 or later and awk; does not need the bash-completion package.
#   contrib/bash-completion/test_completion.sh PROGRAM [BINARY]
# PROGRAM: velk, velk-lint, velk-apply, velk-matrix or velk-lsp.
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../../tests/helper.sh"
test_completion_args "$@"
test_scratch

# shellcheck source=/dev/null
source "$here/$prog" || { echo "FAIL: cannot source $here/$prog"; exit 1; }
func=_${prog//-/_}

# complete_line WORD... : runs the completion with the last word as the one being completed
# (or word number $CWORD when that is set) and leaves the candidates, one a line, in $got.
complete_line()
{
	COMP_WORDS=("$@")
	COMP_CWORD=${CWORD:-$((${#COMP_WORDS[@]} - 1))}
	COMP_LINE="$*"
	COMP_POINT=${#COMP_LINE}
	COMPREPLY=()
	"$func" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}"
	got=$( ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}")
}

# expect DESCRIPTION "EXPECTED WORDS" WORD...
expect()
{
	local what=$1 want=$2
	shift 2
	complete_line "$@"
	test_same_words "$what" "$want" "$got" "$*"
}

# --- the cases, one function per program ----------------------------------

cases_velk()
{
	# A sample script: simple, negated and derived switches, configurations, a lower-case
	# special word, a tab after the word, and lines that are not definitions.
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
	local all=(JAVA SCSI2940 WINRUN LAPTOP DEFAULT TABBED)

	expect "options after -" "-D -F -H -P -T -V -d -f -h -p -t -v" velk -
	expect "options, one letter typed" "-t" velk -t
	expect "script file name glued to -f" "-fhex.ini" velk -fhe
	expect "directory glued to -F" "-Fsub/" velk -Fsu
	expect "names from -f script, upper case" "JAVA" velk -fhex.ini JA
	expect "names match case-insensitively, lower case kept" "java" velk -fhex.ini ja
	expect "negated form, ! escaped for history expansion" '\!SCSI2940' velk -fhex.ini '!SC'
	expect "mixed case typed gives lower case" '\!scsi2940' velk -fhex.ini '!sC'
	expect "negated form keeps lower case, no derived switch" '\!winrun' velk -fhex.ini '!win'
	expect "escaped ! typed" '\!LAPTOP' velk -fhex.ini '\!LA'
	expect "each ! of several escaped" '\!\!LAPTOP' velk -fhex.ini '!\!LA'
	expect "empty word offers every name and its escaped ! form" \
		"${all[*]} $(printf '\\!%s ' "${all[@]}")" velk -fhex.ini ''
	expect "derived switch not offered" "" velk -fhex.ini WIN9
	expect "-f without .ini, as velk tries it" "TABBED" velk -fhex TA
	expect "last -f wins" "OTHER OTHERCFG" velk -fhex.ini -fother OT
	CWORD=1 expect "-f after the word counts too" "OTHER OTHERCFG" velk OT -fother.ini
	expect "/f is an option as well" "OTHER OTHERCFG" velk /fother.ini OT
	expect "no names from lines that are no definitions" "" velk -fhex.ini NOTM
	expect "missing script gives nothing" "" velk -fnosuch.ini J

	# The default script: the program path with its extension replaced by .ini.
	mkdir bin
	printf '#SWITCH FROMBIN\n' > bin/velk.ini
	expect "default script beside a path to the program" "FROMBIN" ./bin/velk FR
	printf '#SWITCH FROMEXE\n' > bin/gen.ini
	expect "extension of the program replaced" "FROMEXE" ./bin/gen.exe FR
	printf '#SWITCH DOUBLE\n' > bin/tool.ini.ini
	expect "default name with .ini appended" "DOUBLE" ./bin/tool FR DO
	expect "bare program name: script in the current directory" "BESIDE" velk BE
	expect "empty -f means the default script" "BESIDE" velk -fhex.ini -f BE

	# velk never looks for its script beside the binary found through PATH: a bare name
	# means the working directory only.
	rm velk.ini
	cp /dev/null bin/velk
	chmod +x bin/velk
	PATH="$scratch/bin:$PATH" expect "no script beside the binary on PATH" "" velk FR

	# Sources declared with #SOURCE count, from the working directory (not the script's),
	# with .ini tried, and with the -P prefix in front, as velk reads them; a source that
	# includes itself is read once.
	mkdir -p conf stage/conf
	printf '#SWITCH MAIN\n#SOURCE PART conf/part\n' > top.ini
	printf '#SWITCH PARTNAME\n#SOURCE SELF conf/part.ini\n#CONFIG PARTCFG MAIN\n' > conf/part.ini
	printf '#SWITCH STAGED\n' > stage/conf/part.ini
	expect "names from a #SOURCE file" "PARTNAME PARTCFG" velk -ftop.ini PART
	expect "-P prefixes #SOURCE names" "STAGED" velk -ftop.ini -Pstage/ ST
	CWORD=2 expect "-P after the word counts too" "STAGED" velk -ftop.ini ST -Pstage/
	(cd conf && expect "sources resolve from the working directory, not the script's" "" \
		velk -f../top.ini P && exit "$test_failed") || test_failed=1

	# A device is never read as the script (it could wait for input for ever).
	expect "no names from /dev/stdin" "" velk -f/dev/stdin A

	# Directories after -P, files and directories after -F.
	mkdir -p outdir
	expect "directory glued to -P" "-Poutdir/" velk -Pout
	expect "only directories after -p" "-pstage/ -psub/" velk -ps
	expect "files after -F" "-Fother.ini -Foutdir/" velk -Fo
}

cases_velk_lint()
{
	printf '#SWITCH !LAN\n#CONFIG OFFICE LAN\n' > s.ini
	mkdir stage

	expect "every option" "--format= --severity= --env= --prefix= --quiet --disable= --no-config
		--list-codes --help --version -f -S -e -P -q -d -n -L -h -V" velk-lint -
	expect "an option" "--severity=" velk-lint --sev
	expect "a format" "gcc json sarif velk" velk-lint --format=
	expect "a format after --format" "json" velk-lint --format j
	expect "a format after a split '='" "json" velk-lint --format = j
	expect "a severity" "error" velk-lint -S e
	expect "an environment mode" "inherit" velk-lint -e i
	expect "a directory for the prefix" "stage" velk-lint --prefix st
	expect "the script is any file" "s.ini stage" velk-lint s
	expect "the names of the script" "lan" velk-lint s.ini l
	expect "names with ! forms" "!lan !office" velk-lint --quiet s.ini '!'
	expect "the script after a long option's value" "office" velk-lint --format gcc s.ini o
	expect "the script named without .ini" "lan" velk-lint s l
	if [[ -n $binary ]]; then
		PATH="$(dirname "$binary"):$PATH" expect "codes from --list-codes" \
			"$("$binary" --list-codes | cut -d' ' -f1 | grep '^VL1')" velk-lint --disable=VL1
		PATH="$(dirname "$binary"):$PATH" expect "the last code of a list" "VL101,VL201 VL101,VL202 VL101,VL203" \
			velk-lint -d VL101,VL20
		PATH="$(dirname "$binary"):$PATH" expect "the last code after a split '='" \
			"VL101,VL201 VL101,VL202 VL101,VL203" velk-lint --disable = VL101,VL20
	fi
}

cases_velk_apply()
{
	printf '#SWITCH PROD\n#CONFIG PRODAPI PROD\n' > site.ini
	printf '#SWITCH BESIDE\n' > velk.ini
	mkdir stage

	expect "every option, and --" "--dry-run -n --diff --explain --backup -b --validate --state-dir
		--root --parents --mode --owner --on-change --run-captures --format --help -h --version -V --" \
		velk-apply -
	expect "long option" "--dry-run" velk-apply --dr
	expect "option after another" "--diff" velk-apply -n --dif
	expect "nothing for the value of --validate" "" velk-apply --validate ''
	expect "a format" "json" velk-apply --format j
	expect "a directory for --root" "stage" velk-apply --root st
	expect "velk's names after --root and its value" "PROD PRODAPI" \
		velk-apply --root stage --mode '*=0640' -- -fsite.ini PR
	expect "velk's options after --" "-fsite.ini" velk-apply -n -- -fsi
	expect "velk's names after --" "PROD PRODAPI" velk-apply --diff -- -fsite.ini PR
	expect "velk's names after --validate and its value" "PROD PRODAPI" \
		velk-apply --validate '*=true %s' -- -fsite.ini PR
	expect "the default script is velk.ini, as for velk" "BESIDE" velk-apply BE
}

cases_velk_matrix()
{
	mkdir snapdir
	touch site.ini fleet.txt
	printf '# the fleet\nweb1 prod api\n  web2 # no names\n\n#web3\nwebdb db\n' > sel.txt

	expect "every option" "-s --selections -o --output -j --jobs --run-commands --run-captures
		--check --update --shard --format --coverage --explain --html --redact --accept --env
		-h --help -V --version" velk-matrix -
	expect "long option" "--shard" velk-matrix --sh
	expect "coverage option" "--coverage" velk-matrix --cov
	expect "no value offered for --explain" "" velk-matrix --explain s
	expect "format values" "json" velk-matrix --format j
	expect "format value after =" "text" velk-matrix --format=t
	expect "format value after a split '='" "text" velk-matrix --format = t
	expect "directory for --check" "snapdir" velk-matrix --check sn
	expect "file for the script" "site.ini" velk-matrix -j 4 si
	expect "no value offered for --jobs" "" velk-matrix --jobs ''
	expect "a file for --html" "sel.txt site.ini snapdir" velk-matrix --html=s
	expect "no value offered for --redact" "" velk-matrix --redact ''
	expect "environment modes" "clean inherit" velk-matrix --env ''
	expect "auto for --shard" "auto" velk-matrix --shard=
	expect "selection names for --accept" "web1 web2 webdb" velk-matrix -s sel.txt --accept ''
	expect "selection names, one typed" "webdb" velk-matrix --selections=sel.txt --accept=webd
	expect "selections file glued to -s" "web1" velk-matrix -ssel.txt --accept web1
	CWORD=2 expect "the selections file after --accept" "web1 web2 webdb" \
		velk-matrix --accept '' --selections sel.txt
	expect "no names without a selections file" "" velk-matrix --accept ''
	expect "words split at each '='" "web1 web2 webdb" velk-matrix --selections = sel.txt --accept = web
}

cases_velk_lsp()
{
	touch server.log
	expect "every option" "--stdio --log= -h --help -V --version" velk-lsp ''
	expect "a long option" "--stdio" velk-lsp --st
	expect "a file for --log=" "server.log" velk-lsp --log=se
	expect "a file for --log" "server.log" velk-lsp --log s
	expect "a file after a split '='" "server.log" velk-lsp --log = s
}

# What the completion offers after "-", for the check against --help.
offered_options() { complete_line "$prog" -; printf '%s\n' "$got"; }
test_completion_run offered_options
