#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Tests the fish completion of one program (contrib/fish/PROGRAM.fish) against its table of
# cases below, in a scratch directory, with fish's own "complete -C"; given the program's
# binary, also that it offers the options its --help lists.  Needs fish; without it prints
# "SKIP: ...".
#   contrib/fish/test_completion.sh PROGRAM [BINARY]
# PROGRAM: velk, velk-lint, velk-apply, velk-matrix or velk-lsp.
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../../tests/helper.sh"
test_completion_args "$@"
command -v fish >/dev/null 2>&1 || { echo "SKIP: fish is not installed; the fish completion of $prog is not checked"; exit 0; }
test_scratch

# complete COMMANDLINE: what fish offers at its end, without descriptions, one a line.
# velk.fish is loaded first, as velk-apply's completion calls velk's.
complete()
{
	(cd "$scratch" && HOME=$scratch XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data \
		fish --no-config -c 'for f in $argv[2..-1]; source $f; end; complete -C $argv[1]' \
		"$1" "${files[@]}" | cut -f 1)
}
files=("$here/velk.fish")
[[ $prog == velk ]] || files+=("$here/$prog.fish")

# expect DESCRIPTION "EXPECTED WORDS" COMMANDLINE
expect()
{
	test_same_words "$1" "$2" "$(complete "$3")" "$3"
}

# The names program of the velk completions is one text in the three shells.
program() { sed -n "/^$1'\$/,/^'\$/p" "$2" | sed '1d;$d'; }

# --- the cases, one function per program ----------------------------------

cases_velk()
{
	if [ "$(program 'set -g __velk_names_awk ' "$here/velk.fish")" = \
			"$(program _velk_names_awk= "$here/../bash-completion/velk")" ]; then
		test_ok "the names program is the bash completion's"
	else
		test_fail "the names program of velk.fish differs from the bash completion's"
	fi
	printf '%s\n' '#SWITCH JAVA' '#SWITCH !SCSI' '#SWITCH WIN95 JAVA !SCSI &' '#CONFIG LAPTOP JAVA' \
		'#SOURCE PART conf/part' > hex.ini
	mkdir -p conf stage/conf bin
	printf '#SWITCH PARTNAME\n' > conf/part.ini
	printf '#SWITCH STAGED\n' > stage/conf/part.ini
	printf '#SWITCH BESIDE\n' > bin/velk.ini

	expect "options" "-D -F -H -P -T -V -d -f -h -p -t -v" "velk -"
	expect "names, no derived switch" "JAVA" "velk -fhex.ini J"
	expect "empty word: names and negations" \
		'JAVA SCSI LAPTOP PARTNAME !JAVA !SCSI !LAPTOP !PARTNAME' "velk -fhex.ini "
	expect "derived switch not offered" "" "velk -fhex.ini WIN"
	expect "lower case kept" "laptop" "velk -fhex.ini la"
	expect "negated name" "!SCSI" "velk -fhex.ini !S"
	expect "names of #SOURCE files, .ini tried" "PARTNAME" "velk -fhex P"
	expect "-P prefixes #SOURCE names" "STAGED" "velk -fhex.ini -Pstage/ ST"
	expect "default script beside a path to the program" "BESIDE" "bin/velk B"
	PATH="$scratch/bin:$PATH" expect "no script beside the binary on PATH" "" "velk B"
	expect "directories after -P" "-Pstage/" "velk -Pst"
	expect "files after -F" "-Fhex.ini" "velk -Fhe"
}

cases_velk_lint()
{
	printf '#SWITCH !LAN\n#CONFIG OFFICE LAN\n' > s.ini
	mkdir stage

	expect "every option" "--format --severity --env --prefix --quiet --disable --no-config
		--list-codes --help --version -f -S -e -P -q -d -n -L -h -V" "velk-lint -"
	expect "an option" "--severity" "velk-lint --sev"
	expect "a format" "--format=gcc --format=json --format=sarif --format=velk" "velk-lint --format="
	expect "a format after --format" "json" "velk-lint --format j"
	expect "a severity" "error" "velk-lint -S e"
	expect "an environment mode" "inherit" "velk-lint -e i"
	expect "a directory for the prefix" "stage/" "velk-lint --prefix st"
	expect "the script is any file" "s.ini stage/" "velk-lint s"
	expect "the names of the script" "lan" "velk-lint s.ini l"
	expect "names with ! forms" "!lan !office" "velk-lint --quiet s.ini !"
	expect "the script after a long option's value" "office" "velk-lint --format gcc s.ini o"
	expect "the script named without .ini" "lan" "velk-lint s l"
	if [[ -n $binary ]]; then
		PATH="$(dirname "$binary"):$PATH" expect "codes from --list-codes" \
			"$("$binary" --list-codes | cut -d' ' -f1 | grep '^VL1')" "velk-lint --disable VL1"
		PATH="$(dirname "$binary"):$PATH" expect "the last code of a list" \
			"--disable=VL101,VL201 --disable=VL101,VL202 --disable=VL101,VL203" "velk-lint --disable=VL101,VL20"
	fi
}

cases_velk_apply()
{
	printf '#SWITCH PROD\n#CONFIG PRODAPI PROD\n' > site.ini
	printf '#SWITCH BESIDE\n' > velk.ini
	mkdir stage

	expect "every option" "--dry-run -n --diff --explain --backup -b --validate --state-dir
		--root --parents --mode --owner --on-change --run-captures --format --help -h --version -V" \
		"velk-apply -"
	expect "the long options" "--dry-run --diff --explain --backup --validate --state-dir
		--root --parents --mode --owner --on-change --run-captures --format --help --version" \
		"velk-apply --"
	expect "long option" "--dry-run" "velk-apply --dr"
	expect "option after another" "--diff" "velk-apply -n --dif"
	expect "a format" "json" "velk-apply --format j"
	expect "a directory for --root" "stage/" "velk-apply --root st"
	expect "velk's options after --" "-fsite.ini" "velk-apply -n -- -fsi"
	expect "velk's names after --" "PROD PRODAPI" "velk-apply --diff -- -fsite.ini PR"
	expect "velk's names after a valued option" "PROD PRODAPI" \
		"velk-apply --validate '*=true %s' -- -fsite.ini PR"
	expect "the default script is velk.ini, as for velk" "BESIDE" "velk-apply BE"
}

cases_velk_matrix()
{
	mkdir snapdir
	touch site.ini
	printf '# the fleet\nweb1 prod api\n  web2 # no names\n\n#web3\nwebdb db\n' > sel.txt

	expect "every option" "-s --selections -o --output -j --jobs --run-commands --run-captures
		--check --update --shard --format --coverage --explain --html --redact --accept --env
		-h --help -V --version" "velk-matrix -"
	expect "long option" "--shard" "velk-matrix --sh"
	expect "coverage option" "--coverage" "velk-matrix --cov"
	expect "no value offered for --explain" "" "velk-matrix --explain s"
	expect "format values" "json" "velk-matrix --format j"
	expect "format value after =" "--format=text" "velk-matrix --format=t"
	expect "directory for --check" "snapdir/" "velk-matrix --check sn"
	expect "file for the script" "site.ini" "velk-matrix -j 4 si"
	expect "no value offered for --jobs" "" "velk-matrix --jobs "
	expect "a file for --html" "--html=sel.txt --html=site.ini --html=snapdir/" "velk-matrix --html=s"
	expect "no value offered for --redact" "" "velk-matrix --redact "
	expect "environment modes" "clean inherit" "velk-matrix --env "
	expect "auto for --shard" "--shard=auto" "velk-matrix --shard="
	expect "selection names for --accept" "web1 web2 webdb" "velk-matrix -s sel.txt --accept "
	expect "selection names, one typed" "--accept=webdb" "velk-matrix --selections=sel.txt --accept=webd"
	expect "selections file glued to -s" "web1" "velk-matrix -ssel.txt --accept web1"
	expect "no names without a selections file" "" "velk-matrix --accept "
}

cases_velk_lsp()
{
	touch server.log
	expect "every option" "--stdio --log -h --help -V --version" "velk-lsp -"
	expect "nothing but options" "" "velk-lsp "
	expect "a long option" "--stdio" "velk-lsp --st"
	expect "a file for --log=" "--log=server.log" "velk-lsp --log=se"
	expect "a file for --log" "server.log" "velk-lsp --log s"
}

# What the completion offers after "-", for the check against --help.
offered_options() { complete "$prog -"; }
test_completion_run offered_options
