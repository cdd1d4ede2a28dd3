# SPDX-License-Identifier: MIT
# What the shell tests share; each sources it from its own place:
#   . "$(dirname "${BASH_SOURCE[0]}")/../../tests/helper.sh"
# It gives a scratch directory removed at exit, the skip for a missing tool, and "ok:" and
# "FAIL:" lines that add up to the test's exit status.

test_failed=0  # set by test_fail; test_done exits with it

# Makes a scratch directory, in $scratch, removed when the test exits.
test_scratch() {
	scratch=$(mktemp -d "${TMPDIR:-/tmp}/velk-test.XXXXXX") || { echo "FAIL: cannot make a scratch directory"; exit 1; }
	trap 'rm -rf "$scratch"' EXIT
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

# Passes when WANT equals GOT, else prints both.
test_same() {
	local what=$1 want=$2 got=$3
	if [[ $got == "$want" ]]; then
		test_ok "$what"
	else
		test_fail "$what"$'\n'"  want: $want"$'\n'"  got:  $got"
	fi
}

test_done() { exit "$test_failed"; }
