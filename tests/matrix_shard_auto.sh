#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# velk-matrix shards: --shard=auto reads GitLab's, Buildkite's and CircleCI's variables, each
# with its own first index, and refuses (exit 2, naming the variable, running nothing) a missing,
# half-set, malformed or conflicting value; a selection's shard depends on its name alone; the
# obsolete entries of a snapshot are reported by exactly one shard each.
#   tests/matrix_shard_auto.sh <velk-matrix>
set -u
. "$(dirname "${BASH_SOURCE[0]}")/helper.sh"
matrix=$(test_program "$1")
test_scratch velk-matrix-shards
tmp=$scratch
cd "$tmp" || exit 1
# The CI variables of the machine running the tests must not leak into these runs.
test_unset_ci_shards

cat > site.ini <<'INI'
#FILE CONF host.conf
#SEND CONF
        params=%VELKPARAMS%
INI
: > fleet.txt
for i in $(seq 1 23); do echo "host$i" >> fleet.txt; done
rows() { sed -n 's/^\(host[0-9]*\) .*/\1/p' "$1"; }
"$matrix" -s fleet.txt -o out --update=snap site.ini > /dev/null || fail "update"

# Every way of naming shard K of N runs the same selections.
for n in 1 3 4; do
	for ((k = 1; k <= n; k++)); do
		"$matrix" -s fleet.txt -o out --shard="$k/$n" site.ini > "explicit.$k" || fail "--shard=$k/$n"
		for ci in gitlab buildkite circleci; do
			case $ci in
			gitlab) vars=(CI_NODE_INDEX="$k" CI_NODE_TOTAL="$n") ;;
			buildkite) vars=(BUILDKITE_PARALLEL_JOB="$((k - 1))" BUILDKITE_PARALLEL_JOB_COUNT="$n") ;;
			circleci) vars=(CIRCLE_NODE_INDEX="$((k - 1))" CIRCLE_NODE_TOTAL="$n") ;;
			esac
			env "${vars[@]}" "$matrix" -s fleet.txt -o out --shard=auto site.ini > "auto.$k" ||
				fail "$ci shard $k/$n exit status"
			[[ $(rows "auto.$k") == "$(rows "explicit.$k")" ]] || fail "$ci ${vars[*]} runs $(rows "auto.$k" | tr '\n' ' ') instead of $(rows "explicit.$k" | tr '\n' ' ')"
		done
	done
done
ok "--shard=auto runs what --shard=K/N runs, for each CI's base"

# Refusals: exit 2, the variable named, nothing run.
refuse() {  # DESCRIPTION EXPECTED-MESSAGE VARIABLE=VALUE...
	local what=$1 want=$2
	shift 2
	rm -rf refused
	env "$@" "$matrix" -s fleet.txt -o refused --shard=auto site.ini > out.txt 2> err.txt
	local status=$?
	if [[ $status == 2 && ! -e refused ]] && grep -qF -- "$want" err.txt && [[ ! -s out.txt ]]; then
		ok "refused: $what"
	else
		fail "$what: exit $status, stderr '$(cat err.txt)', report '$(head -c 200 out.txt)'"
	fi
}
refuse "no variables" "velk-matrix: --shard=auto: no CI shard variables are set"
refuse "index without total" "CI_NODE_TOTAL is not set, while CI_NODE_INDEX is" CI_NODE_INDEX=1
refuse "GitLab total alone (a job without parallel:)" "CI_NODE_INDEX is not set" CI_NODE_TOTAL=1
refuse "empty index" "bad BUILDKITE_PARALLEL_JOB ''" BUILDKITE_PARALLEL_JOB= BUILDKITE_PARALLEL_JOB_COUNT=2
refuse "a 0-based index given to GitLab" "bad CI_NODE_INDEX '0' (from 1 to 2" CI_NODE_INDEX=0 CI_NODE_TOTAL=2
refuse "a 1-based index given to CircleCI" "bad CIRCLE_NODE_INDEX '2' (from 0 to 1" CIRCLE_NODE_INDEX=2 CIRCLE_NODE_TOTAL=2
refuse "not a number" "bad CIRCLE_NODE_TOTAL 'x'" CIRCLE_NODE_INDEX=0 CIRCLE_NODE_TOTAL=x
refuse "two CIs disagree" "name shard 2/3, while CI_NODE_INDEX names 1/3" CI_NODE_INDEX=1 CI_NODE_TOTAL=3 \
	CIRCLE_NODE_INDEX=1 CIRCLE_NODE_TOTAL=3

# The JSON report says which shard ran and where it came from.
test_json_report 0 "JSON report names the shard and its variable" \
	'import json,sys; d=json.load(open(sys.argv[1])); assert d["shard"] == {"index": 2, "total": 3, "from": "CIRCLE_NODE_INDEX"}, d["shard"]' \
	env CIRCLE_NODE_INDEX=1 CIRCLE_NODE_TOTAL=3 "$matrix" --format=json -s fleet.txt -o out --shard=auto site.ini

# A selection keeps its shard when others come and go.
"$matrix" -s fleet.txt -o out --shard=2/4 site.ini > before.txt
(echo newcomer; cat fleet.txt; echo another) > fleet2.txt
"$matrix" -s fleet2.txt -o out2 --shard=2/4 site.ini > after.txt
[[ $(rows before.txt) == "$(rows after.txt | grep -v -e newcomer -e another)" ]] &&
	ok "adding selections moves no other to another shard" || fail "moved: $(rows before.txt | tr '\n' ' ') vs $(rows after.txt | tr '\n' ' ')"

# Obsolete entries: retire eight hosts; over N shards each is reported by one shard only, and each
# shard runs and fails only on its own.
head -15 fleet.txt > fleet3.txt
for n in 1 2 3 5; do
	: > obsolete.txt
	: > ran.txt
	for ((k = 1; k <= n; k++)); do
		"$matrix" -s fleet3.txt -o out3 --check=snap --shard="$k/$n" site.ini > "check.$k"
		status=$?
		sed -n '/^In the snapshot but not run:$/,/^$/p' "check.$k" | sed '1d;/^$/d;s/^ *//' > "obsolete.$k"
		cat "obsolete.$k" >> obsolete.txt
		rows "check.$k" >> ran.txt
		want=0
		[[ -s obsolete.$k ]] && want=1
		[[ $status == "$want" ]] || fail "shard $k/$n: exit $status with obsolete '$(tr '\n' ' ' < "obsolete.$k")'"
	done
	if [[ $(sort obsolete.txt) == "$(sed -n '16,23p' fleet.txt | sort)" ]]; then
		ok "shards of $n report each obsolete entry exactly once"
	else
		fail "shards of $n report obsolete: $(sort obsolete.txt | tr '\n' ' ')"
	fi
	[[ $(sort ran.txt) == "$(sort fleet3.txt)" ]] || fail "shards of $n ran $(sort ran.txt | tr '\n' ' ')"
done
# A sharded --update drops the obsolete entries of its shard only; all shards together drop them all.
for k in 1 2 3; do
	"$matrix" -s fleet3.txt -o out3 --update=snap --shard="$k/3" site.ini > /dev/null || fail "sharded update $k/3"
done
entries=(snap/.velk-matrix/*.status)
"$matrix" -s fleet3.txt -o out3 --check=snap site.ini > check.txt && [[ ${#entries[@]} == 15 ]] &&
	ok "sharded updates together drop every obsolete entry once" || fail "after sharded updates: $(tail -3 check.txt)"
test_done
