#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Tests the zsh completion of one program (contrib/zsh/_PROGRAM) against its table of cases
# below, in a scratch directory, with compadd, compset and _files replaced by stubs that record
# what the completion offers; given the program's binary, also that it offers the options its
# --help lists.  Needs zsh; without it prints "SKIP: ...".
#   contrib/zsh/test_completion.sh PROGRAM [BINARY]
# PROGRAM: velk, velk-lint, velk-apply, velk-matrix or velk-lsp.
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../../tests/helper.sh"
test_completion_args "$@"
command -v zsh >/dev/null 2>&1 || { echo "SKIP: zsh is not installed; the zsh completion of $prog is not checked"; exit 0; }
test_scratch

# complete WORD...: what the completion offers for the last word (or word number $CWORD, 1
# being the command), one a line; directory and file completion show as "<dirs>" and
# "<files>" after the part of the word that compset took. velk's _velk is loaded first, as
# velk-apply's completion calls it.
complete()
{
	(cd "$scratch" && zsh -f -c '
		# -U: the completion filters the words itself; -S takes a suffix.
		compadd() {
			local unfiltered=
			while [[ $1 == -* && $1 != -- ]]; do
				[[ $1 == -U ]] && unfiltered=1
				[[ $1 == -S ]] && shift
				shift
			done
			[[ $1 == -- ]] && shift
			local w
			for w; do [[ $w == "$PREFIX"* || -n $unfiltered ]] && print -r -- "$w"; done
		}
		# compset -P [N] PATTERN: the longest match of PATTERN moves to IPREFIX.
		compset() {
			local n
			for (( n = $#PREFIX; n > 0; n-- )); do [[ ${PREFIX[1,n]} == ${~@[-1]} ]] && break; done
			(( n )) || return 1
			IPREFIX=$IPREFIX${PREFIX[1,n]}; PREFIX=${PREFIX[n+1,-1]}
		}
		_files() { if [[ $1 == -/ ]]; then print -r -- "$IPREFIX<dirs>"; else print -r -- "$IPREFIX<files>"; fi; }
		for f in ${(s: :)1}; do source "$f" >/dev/null 2>&1; done
		func=$2 CURRENT=$3; shift 3
		words=("$@")
		IPREFIX= PREFIX=${words[CURRENT]}
		$func
	' zsh "$files" "_${prog//-/_}" "${CWORD:-$#}" "$@")
}
files=$here/_velk
[[ $prog == velk ]] || files="$files $here/_$prog"

# expect DESCRIPTION "EXPECTED WORDS" WORD...
expect()
{
	local what=$1 want=$2
	shift 2
	test_same_words "$what" "$want" "$(complete "$@")" "$*"
}

# The same through zsh's own completion system: an interactive zsh on a pseudo-terminal
# (zsh/zpty) loads the completion with compinit, LINE is typed with a TAB after it, and a
# compadd that calls the real one records what it matched (-O).  Each step waits for a file
# that the shell makes once it is done, for 30 seconds at the most.
real_driver=$(cat <<'ZSH'
zmodload zsh/zpty || exit 2
dir=$1 fdir=$2 log=$3 line=$4
waitfor() {
	local i
	for (( i = 0; i < 300; i++ )); do
		[[ -e $1 ]] && return 0
		sleep 0.1
	done
	return 1
}
zpty z zsh -f -i || exit 2
zpty -w z "fpath=(${(q)fdir} \$fpath); autoload -Uz compinit; compinit -u -D; cd ${(q)dir}"
zpty -w z "compadd() { local -a m; builtin compadd -O m \"\$@\"; print -rl -- \"\${m[@]}\" >> ${(q)log}; builtin compadd \"\$@\"; }"
zpty -w z "zstyle ':completion:*' menu no; : > ${(q)log}.ready"
waitfor $log.ready || { zpty -d z; exit 3; }
zpty -w -n z "$line"$'\t'
zpty -w -n z $'\C-u'": > ${(q)log}.done"$'\n'
waitfor $log.done
answered=$?
zpty -d z
exit $answered
ZSH
)

# expect_real DESCRIPTION "EXPECTED WORDS" LINE: what zsh itself matches at the end of LINE.
expect_real()
{
	local log=$scratch/.zpty/log got
	mkdir -p "$scratch/.zpty" && rm -f "$log" "$log.ready" "$log.done"
	if HOME=$scratch/.zpty zsh -f -c "$real_driver" zsh "$scratch" "$here" "$log" "$3"; then
		got=$( [[ -f $log ]] && LC_ALL=C sort -u "$log")
	else
		got="<zsh gave no answer>"
	fi
	test_same_words "$1 (zsh's own completion)" "$2" "$got" "$3"
}

# The names program of the velk completions is one text in the three shells.
program() { sed -n "/^$1'\$/,/^'\$/p" "$2" | sed '1d;$d'; }

# --- the cases, one function per program ----------------------------------

cases_velk()
{
	if [ "$(program _velk_names_awk= "$here/_velk")" = "$(program _velk_names_awk= "$here/../bash-completion/velk")" ]; then
		test_ok "the names program is the bash completion's"
	else
		test_fail "the names program of _velk differs from the bash completion's"
	fi
	printf '%s\n' '#SWITCH JAVA' '#SWITCH !SCSI' '#SWITCH WIN95 JAVA !SCSI &' '#CONFIG LAPTOP JAVA' \
		'#SOURCE PART conf/part' > hex.ini
	mkdir -p conf stage/conf bin
	printf '#SWITCH PARTNAME\n' > conf/part.ini
	printf '#SWITCH STAGED\n' > stage/conf/part.ini
	printf '#SWITCH BESIDE\n' > bin/velk.ini

	expect "options" "-D -F -H -P -T -V -d -f -h -p -t -v" velk -
	expect "names, no derived switch" "JAVA" velk -fhex.ini J
	expect "derived switch not offered" "" velk -fhex.ini WIN
	expect "lower case kept" "laptop" velk -fhex.ini la
	expect "negated name escaped" '\!SCSI' velk -fhex.ini '!S'
	expect "empty word: names and escaped negations" \
		'JAVA SCSI LAPTOP PARTNAME \!JAVA \!SCSI \!LAPTOP \!PARTNAME' velk -fhex.ini ''
	expect "names of #SOURCE files" "PARTNAME" velk -fhex P
	expect "-P prefixes #SOURCE names" "STAGED" velk -fhex.ini -Pstage/ ST
	expect "default script beside a path to the program" "BESIDE" bin/velk B
	PATH="$scratch/bin:$PATH" expect "no script beside the binary on PATH" "" velk B
	expect "directories after -P" "-P<dirs>" velk -Pst
	expect "files after -F" "-F<files>" velk -Fhe
	expect_real "names" "JAVA" "velk -fhex.ini J"
	expect_real "directories after -P" "stage" "velk -Pst"
	expect_real "files after -F" "hex.ini" "velk -Fhe"
}

cases_velk_lint()
{
	printf '#SWITCH !LAN\n#CONFIG OFFICE LAN\n' > s.ini

	expect "every option" "--format= --severity= --env= --prefix= --quiet --disable= --no-config
		--list-codes --help --version -f -S -e -P -q -d -n -L -h -V" velk-lint -
	expect "an option" "--severity=" velk-lint --sev
	expect "a format" "gcc json sarif velk" velk-lint --format=
	expect "a format after --format" "json" velk-lint --format j
	expect "a severity" "error" velk-lint -S e
	expect "an environment mode" "inherit" velk-lint -e i
	expect "a directory for the prefix" "--prefix=<dirs>" velk-lint --prefix=st
	expect "the script is any file" "<files>" velk-lint s
	expect "the names of the script" "lan" velk-lint s.ini l
	expect "names with ! forms" "!lan !office" velk-lint --quiet s.ini '!'
	expect "the script after a long option's value" "office" velk-lint --format gcc s.ini o
	expect "the script named without .ini" "lan" velk-lint s l
	expect_real "a format" "gcc json sarif velk" "velk-lint --format="
	expect_real "the names of the script" "lan" "velk-lint s.ini l"
	if [[ -n $binary ]]; then
		PATH="$(dirname "$binary"):$PATH" expect "codes from --list-codes" \
			"$("$binary" --list-codes | cut -d' ' -f1 | grep '^VL1')" velk-lint --disable=VL1
		PATH="$(dirname "$binary"):$PATH" expect "the last code of a list" "VL201 VL202 VL203" \
			velk-lint -d VL101,VL20
	fi
}

cases_velk_apply()
{
	printf '#SWITCH PROD\n#CONFIG PRODAPI PROD\n' > site.ini
	printf '#SWITCH BESIDE\n' > velk.ini

	expect "every option, and --" "--dry-run -n --diff --explain --backup -b --validate --state-dir
		--root --parents --mode --owner --on-change --run-captures --format --help -h --version -V --" \
		velk-apply -
	expect "the long options, and --" "--dry-run --diff --explain --backup --validate --state-dir
		--root --parents --mode --owner --on-change --run-captures --format --help --version --" \
		velk-apply --
	expect "long option" "--dry-run" velk-apply --dr
	expect "a format" "json" velk-apply --format j
	expect "a directory for --root" "<dirs>" velk-apply --root st
	expect "nothing for the value of --mode" "" velk-apply --mode ''
	expect "velk's names after --" "PROD PRODAPI" velk-apply --diff -- -fsite.ini PR
	expect "velk's names after a valued option" "PROD PRODAPI" \
		velk-apply --validate '*=true %s' -- -fsite.ini PR
	expect "the default script is velk.ini, as for velk" "BESIDE" velk-apply BE
	mkdir stage
	expect_real "a directory for --root" "stage" "velk-apply --root st"
	expect_real "velk's names after --" "PROD PRODAPI" "velk-apply --diff -- -fsite.ini PR"
}

cases_velk_matrix()
{
	printf '# the fleet\nweb1 prod api\n  web2 # no names\n\n#web3\nwebdb db\n' > sel.txt

	expect "every option" "-s --selections -o --output -j --jobs --run-commands --run-captures
		--check --update --shard --format --coverage --explain --html --redact --accept --env
		-h --help -V --version" velk-matrix -
	expect "long option" "--shard" velk-matrix --sh
	expect "no value offered for --explain" "" velk-matrix --explain s
	expect "format values" "json" velk-matrix --format j
	expect "format value after =" "text" velk-matrix --format=t
	expect "directory for --check" "<dirs>" velk-matrix --check sn
	expect "directory for --output=" "--output=<dirs>" velk-matrix --output=o
	expect "file for the script" "<files>" velk-matrix -j 4 si
	expect "no value offered for --jobs" "" velk-matrix --jobs ''
	expect "a file for --html" "<files>" velk-matrix --html ''
	expect "no value offered for --redact" "" velk-matrix --redact=''
	expect "environment modes" "clean inherit" velk-matrix --env ''
	expect "auto for --shard" "auto" velk-matrix --shard=
	expect "selection names for --accept" "web1 web2 webdb" velk-matrix -s sel.txt --accept ''
	expect "selection names, one typed" "webdb" velk-matrix --selections=sel.txt --accept=webd
	expect "selections file glued to -s" "web1" velk-matrix -ssel.txt --accept web1
	CWORD=3 expect "the selections file after --accept" "web1 web2 webdb" \
		velk-matrix --accept '' --selections sel.txt
	expect "no names without a selections file" "" velk-matrix --accept ''
	touch site.ini
	expect_real "selection names for --accept" "web1 web2 webdb" "velk-matrix -s sel.txt --accept "
	expect_real "environment modes" "clean inherit" "velk-matrix --env="
	expect_real "a file for --html" "sel.txt site.ini" "velk-matrix --html=s"
}

cases_velk_lsp()
{
	expect "every option" "--stdio --log= -h --help -V --version" velk-lsp ''
	expect "a long option" "--stdio" velk-lsp --st
	expect "a file for --log=" "--log=<files>" velk-lsp --log=se
	expect "a file for --log" "<files>" velk-lsp --log s
	touch server.log
	expect_real "a file for --log=" "server.log" "velk-lsp --log=se"
}

# What the completion offers after "-", for the check against --help.
offered_options() { complete "$prog" -; }
test_completion_run offered_options
