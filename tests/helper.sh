# SPDX-License-Identifier: MIT
# What the shell tests share; each sources it from its own place:
#   . "$(dirname "${BASH_SOURCE[0]}")/../../tests/helper.sh"
# It gives the check of the arguments, the programs' paths, a scratch directory removed at exit
# (with the processes and hooks the test registers), the skip for a missing tool, "ok:" and
# "FAIL:" lines that add up to the test's exit status, and the set-up of velk-apply's and of
# the completions' tests.

test_failed=0       # set by test_fail; test_done exits with it
sleepers=()         # processes a test left running in the background; stopped at exit
test_exit_hooks=()  # commands run at exit, before the scratch directory goes

# Ends the test with status 2 and its usage unless it was given MIN to MAX arguments:
#   test_args MIN MAX "ARGUMENTS" "$@"
test_args() {
	local min=$1 max=$2 usage=$3
	shift 3
	if [ $# -lt "$min" ] || [ $# -gt "$max" ]; then
		echo "usage: $0 $usage"
		exit 2
	fi
}

# Prints the absolute path of a program named on the test's command line; no link is resolved.
test_program() {
	case $1 in
	/*) printf '%s\n' "$1" ;;
	*) printf '%s\n' "$PWD/$1" ;;
	esac
}

# Finds a program in PATH or in the sbin directories, which an ordinary user's PATH may lack;
# prints its path, or fails.
find_program() {
	command -v "$1" 2>/dev/null && return 0
	local dir
	for dir in /usr/sbin /sbin /usr/local/sbin; do
		if [ -x "$dir/$1" ]; then
			echo "$dir/$1"
			return 0
		fi
	done
	return 1
}

# Makes a scratch directory, in $scratch, named after PREFIX (default velk-test); at exit the
# hooks run, the sleepers are stopped and it is removed (unless KEEP is set).
test_scratch() {
	scratch=$(mktemp -d "${TMPDIR:-/tmp}/${1:-velk-test}.XXXXXX") || { echo "FAIL: cannot make a scratch directory"; exit 1; }
	trap test_cleanup EXIT
}

# Runs COMMAND (a string) when the test exits, before the scratch directory is removed.
test_at_exit() { test_exit_hooks+=("$1"); }

test_cleanup() {
	local hook pid
	for hook in ${test_exit_hooks[@]+"${test_exit_hooks[@]}"}; do eval "$hook"; done
	for pid in ${sleepers[@]+"${sleepers[@]}"}; do kill "$pid" 2>/dev/null; done
	if [ -n "${KEEP:-}" ]; then
		echo "kept: $scratch"
		return
	fi
	# A test may have taken the write permission from a directory of its own.
	chmod -R u+w "$scratch" 2>/dev/null
	rm -rf "$scratch"
}

# A new empty directory NAME in the scratch directory, made the current one.
fresh() {
	mkdir -p "$scratch/$1" && cd "$scratch/$1" || exit 2
}

# Ends the test as skipped, with the reason, unless every command named is installed.
test_need() {
	local tool
	for tool; do
		command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 0; }
	done
}

test_ok() { echo "ok: $*"; }

test_fail() {
	echo "FAIL: $*"
	test_failed=1
}

# The short names the companions' tests use.
ok() { test_ok "$@"; }
fail() { test_fail "$@"; }

# Passes when the shell condition COND holds: check COND WHAT. On failure it also shows the file
# named by $check_details (a program's messages, say), where there is one.
check() {
	if eval "$1"; then
		test_ok "$2"
	else
		test_fail "$2"
		[ -n "${check_details:-}" ] && sed 's/^/    /' "$check_details" 2>/dev/null
	fi
	return 0
}

# Passes when WANT equals GOT, else prints both.
test_same() {
	local what=$1 want=$2 got=$3
	if [[ $got == "$want" ]]; then
		test_ok "$what"
	else
		test_fail "$what"$'\n'"  want: $want"$'\n'"  got:  $got"
	fi
}

# Passes when WANT and GOT hold the same words (blank- or newline-separated, in any order, a
# word given twice counting twice), else prints both and CONTEXT (what was completed, say).
test_same_words() {
	local what=$1 want=$2 got=$3 context=${4:-}
	want=$(test_sorted_words "$want")
	got=$(test_sorted_words "$got")
	if [[ $got == "$want" ]]; then
		test_ok "$what"
	else
		test_fail "$what${context:+$'\n'"  for:  $context"}"$'\n'"  want: ${want//$'\n'/ }"$'\n'"  got:  ${got//$'\n'/ }"
	fi
}

# The words of TEXT, one a line, sorted; no line for no word.
test_sorted_words() {
	local -a words=()
	read -ra words -d '' <<<"$1"
	((${#words[@]})) && printf '%s\n' "${words[@]}" | LC_ALL=C sort
}

# The options PROGRAM --help names, one a line: those of its option lines and its usage line.
test_help_options() {
	"$1" --help | sed -n 's/^ \{1,\}\(-[^ ].*\)$/\1/p; s/^Usage: //p' | sed 's/  .*//' |
		grep -oE -- '(^|[][ ,|])--?[a-zA-Z][-a-zA-Z]*' | sed 's/^[][ ,|]//' | LC_ALL=C sort -u
}

# Passes when a completion offers exactly the options of PROGRAM --help: OFFERED is what it
# gives after "-" (blank-separated; a trailing "=" and a bare "--" do not count). The options
# in PENDING, being added to the program on other branches, may be offered before --help has
# them; no other may.
test_offers_help_options() {
	local what=$1 program=$2 offered=$3 help missing extra option
	local -a allowed=(-e '')
	for option in ${4:-}; do allowed+=(-e "$option"); done
	help=$(test_help_options "$program")
	offered=$(printf '%s\n' $offered | sed 's/=$//' | grep -vx -- '--' | LC_ALL=C sort -u)
	missing=$(LC_ALL=C comm -23 <(echo "$help") <(echo "$offered"))
	extra=$(LC_ALL=C comm -13 <(echo "$help") <(echo "$offered") |
		grep -vxF "${allowed[@]}")
	if [[ -z $help ]]; then
		test_fail "$what: $program --help names no option"
	elif [[ -z $missing && -z $extra ]]; then
		test_ok "$what"
	else
		test_fail "$what"${missing:+$'\n'"  in --help, not completed: ${missing//$'\n'/ }"}${extra:+$'\n'"  completed, not in --help: ${extra//$'\n'/ }"}
	fi
}

# velk-apply's tests -------------------------------------------------------------------

# strace ARG...: LeakSanitizer cannot work under ptrace, so a sanitizer build's leak check is off
# for the traced runs (and only for them).
traced() {
	ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" strace "$@"
}

# run ARG...: velk-apply ($apply) in the current directory, with its journal in the scratch
# directory's state/; its status goes to $status, its output to out and err there.
run() {
	"$apply" --state-dir "$scratch/state" "$@" >out 2>err
	status=$?
}

# No temporary file of velk-apply is left in the directory given.
no_temps() {
	! ls -A "$1" | grep -q '\.velk-'
}

# velk-matrix's tests ------------------------------------------------------------------

# Unsets the CI shard variables --shard=auto reads (those of ShardFromEnvironment's table), so
# that the CI running the tests does not leak its own into the runs.
test_unset_ci_shards() {
	unset CI_NODE_INDEX CI_NODE_TOTAL BUILDKITE_PARALLEL_JOB BUILDKITE_PARALLEL_JOB_COUNT CIRCLE_NODE_INDEX CIRCLE_NODE_TOTAL
}

# test_json_report STATUSES WHAT CHECK COMMAND...: runs COMMAND (a velk-matrix run asking for
# JSON), its output in report.json and its messages in err.txt. When it exits with one of
# STATUSES (blank-separated), passes WHAT if the python3 code CHECK (given the report's path as
# sys.argv[1]) succeeds; a velk-matrix built without jsoncpp, or no python3, skips the check.
test_json_report() {
	local statuses=$1 what=$2 code=$3 status
	shift 3
	"$@" > report.json 2> err.txt
	status=$?
	if [[ " $statuses " == *" $status "* ]]; then
		if command -v python3 > /dev/null; then
			python3 -c "$code" report.json && test_ok "$what" || test_fail "$what"
		else
			echo "SKIP: python3 not installed; JSON report not parsed"
		fi
	elif grep -q "built without jsoncpp" err.txt; then
		echo "SKIP: velk-matrix built without jsoncpp"
	else
		test_fail "JSON report: exit $status: $(cat err.txt)"
	fi
}

# The completion tests (contrib/<shell>/test_completion.sh PROGRAM [BINARY]) ----------------

# Reads a completion test's arguments into $prog and $binary (made absolute, or empty).
test_completion_args() {
	prog=${1:?usage: test_completion.sh PROGRAM [BINARY]}
	binary=${2:-}
	[[ -z $binary || $binary == /* ]] || binary=$PWD/$binary
}

# test_completion_run COMMAND...: runs the table of $prog (the function cases_PROG, in the
# scratch directory); given a binary, checks that what COMMAND prints (the completion's offer
# after "-") holds the options of its --help; then ends the test.
test_completion_run() {
	local table=cases_${prog//-/_}
	declare -F "$table" >/dev/null || { echo "FAIL: no cases for $prog"; exit 1; }
	cd "$scratch" || exit 1
	"$table"
	[[ -z $binary ]] || test_offers_help_options "the options of $prog --help" "$binary" "$("$@")"
	test_done
}

test_done() { exit "$test_failed"; }
