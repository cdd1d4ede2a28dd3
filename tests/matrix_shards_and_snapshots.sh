#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# velk-matrix end to end: shard splits cover every selection once; a snapshot updated, checked,
# changed and updated again, sharded updates keep the other shards, no temporary tree is left;
# nothing is written outside the output tree; the JSON report parses (when built with jsoncpp
# and python3 is there).
#   tests/matrix_shards_and_snapshots.sh <velk-matrix>
set -u
. "$(dirname "${BASH_SOURCE[0]}")/helper.sh"
matrix=$(test_program "$1")
test_scratch velk-matrix-test
tmp=$scratch
cd "$tmp" || exit 1

cat > site.ini <<'INI'
#SWITCH !A
#SWITCH !B
#SWITCH !C
#SHOW
#FILE CONF conf/%VELKPARAMS%.conf
#SEND CONF
        params=%VELKPARAMS%
A       a
B       b
INI
: > fleet.txt
for i in $(seq 1 11); do
	printf 'h%02d %s\n' "$i" "$(case $((i % 4)) in 0) echo a ;; 1) echo a b ;; 2) echo b ;; 3) echo c ;; esac)" >> fleet.txt
done
names() { sed -n 's/^\(h[0-9][0-9]\) .*/\1/p' "$1"; }

# Shards: for N = 1..5, the union of K/N over K is every selection, each once.
for n in 1 2 3 4 5; do
	: > ran.txt
	for ((k = 1; k <= n; k++)); do
		"$matrix" -j 3 -s fleet.txt -o "shard$n" --shard="$k/$n" site.ini > "report.$k.$n" || fail "shard $k/$n exit status"
		names "report.$k.$n" >> ran.txt
	done
	if [[ $(sort ran.txt) == "$(names fleet.txt | sort)" ]]; then ok "shards of $n cover every selection once"; else fail "shards of $n: $(tr '\n' ' ' < ran.txt)"; fi
done
"$matrix" --shard=1/0 site.ini 2> err.txt; [[ $? == 2 ]] && grep -q "bad shard" err.txt && ok "shard 1/0 refused" || fail "shard 1/0"

# Snapshot: update, then check (same), then a change shows as a diff with exit status 1.
"$matrix" -s fleet.txt -o out --update=snap site.ini > /dev/null || fail "update"
[[ -f 'snap/h01/conf/a b.conf' && -f snap/.velk-matrix/h01.status ]] && ok "snapshot layout" || fail "snapshot layout"
"$matrix" -s fleet.txt -o out --check=snap site.ini > check.txt && ok "check after update is clean" || fail "check after update"
sed -i 's/^A       a$/A       a changed/' site.ini
"$matrix" -s fleet.txt -o out --check=snap site.ini > check.txt
[[ $? == 1 ]] && grep -q '^+a changed$' check.txt && ok "a change shows as a diff, exit 1" || fail "change not shown"
# A sharded update replaces its own selections (the even ones) and keeps the others'.
"$matrix" -s fleet.txt -o out --shard=2/2 --update=snap site.ini > /dev/null
grep -q 'a changed' snap/h04/conf/a.conf && ! grep -q 'a changed' 'snap/h01/conf/a b.conf' &&
	[[ -f snap/.velk-matrix/h01.status ]] && ok "sharded update keeps the other shard" || fail "sharded update"
"$matrix" -s fleet.txt -o out --update=snap site.ini > /dev/null
"$matrix" -s fleet.txt -o out --check=snap site.ini > /dev/null && ok "full update then clean check" || fail "full update"
leftover=$(find . -maxdepth 1 -name 'snap.*')
[[ -z $leftover ]] && ok "no temporary snapshot left" || fail "left: $leftover"
mkdir notsnap && echo keep > notsnap/file
"$matrix" -s fleet.txt -o out --update=notsnap site.ini > /dev/null 2> err.txt
[[ $? == 2 && -f notsnap/file ]] && ok "a directory that is no snapshot is not replaced" || fail "notsnap replaced"
mkdir notout && echo keep > notout/file
"$matrix" -s fleet.txt -o notout site.ini > /dev/null 2> err.txt
[[ $? == 2 ]] && grep -q "did not make it" err.txt && ok "a foreign output directory is refused" || fail "notout"

# Nothing outside the output tree, whatever the script declares.
mkdir jail && cd jail || exit 1
cat > evil.ini <<'INI'
#FILE A ../../outside.txt
#FILE B /tmp-velk-matrix-outside.txt
#FILE C x/../../outside2.txt
#SEND B
        b
#DELETE A
#RUN touch ../ran-outside.txt
#RDRUN cat /etc/hostname
#SEND C
INI
before=$(cd "$tmp" && find . -path ./jail/out -prune -o -print | sort)
"$matrix" -o out evil.ini > report.txt 2> /dev/null
after=$(cd "$tmp" && find . -path ./jail/out -prune -o -print | sort)
[[ $before == "$after"$'\n'./jail/report.txt || $before == "$after" || $(comm -13 <(echo "$before") <(echo "$after")) == ./jail/report.txt ]] &&
	[[ ! -e /tmp-velk-matrix-outside.txt ]] && ok "nothing written outside the output tree" ||
	fail "written outside: $(comm -13 <(echo "$before") <(echo "$after") | tr '\n' ' ')"
grep -q "outside.txt: it climbs out" report.txt && grep -q "#RUN touch ../ran-outside.txt" report.txt && ok "refusals and commands reported" || fail "report: $(cat report.txt)"
cd "$tmp" || exit 1

# JSON, when built with it.
test_json_report 0 "JSON report parses" \
	'import json,sys; d=json.load(open(sys.argv[1])); assert len(d["selections"]) == 11; assert d["summary"]["failed"] == 0' \
	"$matrix" --format=json -s fleet.txt -o out site.ini
test_done
