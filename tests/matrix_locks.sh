#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# velk-matrix's locks: two runs at once on one output tree, or on one snapshot, take turns (both
# succeed, and every tree is wholly one run's); a run waits for a lock held by another and says
# so; the temporary trees a killed --update left beside the snapshot go with the next --update,
# and nothing else beside it does.
#   tests/matrix_locks.sh <velk-matrix>
set -u
. "$(dirname "${BASH_SOURCE[0]}")/helper.sh"
matrix=$(test_program "$1")
test_scratch velk-matrix-locks
tmp=$scratch
holder=
test_at_exit '[[ -n $holder ]] && kill "$holder" 2> /dev/null'
cd "$tmp" || exit 1

# Two scripts that write different files under the same selections.
for which in a b; do
	cat > "$which.ini" <<INI
#FILE ONE dir/$which-one.conf
#FILE TWO dir/sub/$which-two.conf
#SEND ONE
        from $which
#SEND TWO
        from $which too
INI
done
for i in $(seq 1 12); do echo "s$i"; done > sel.txt

# Every selection tree below ROOT holds one script's files only, all of them: prints the scripts.
whose() {
	local root=$1 dir files
	for dir in "$root"/s*; do
		files=$(cd "$dir" && find . -type f | sort | tr '\n' ' ')
		case $files in
			"./dir/a-one.conf ./dir/sub/a-two.conf ") echo a ;;
			"./dir/b-one.conf ./dir/sub/b-two.conf ") echo b ;;
			*) echo "mixed($dir: $files)" ;;
		esac
	done | sort -u | tr '\n' ' '
}

# One output tree, two runs at once, again and again.
bad=0
for trial in $(seq 1 10); do
	"$matrix" -j 4 -s sel.txt -o out a.ini > ra.txt 2> ea.txt &
	pa=$!
	"$matrix" -j 4 -s sel.txt -o out b.ini > rb.txt 2> eb.txt &
	pb=$!
	wait "$pa"; sa=$?
	wait "$pb"; sb=$?
	owner=$(whose out)
	if ((sa != 0 || sb != 0)) || [[ $owner != "a " && $owner != "b " ]]; then
		bad=$((bad + 1))
		echo "trial $trial: statuses $sa $sb, trees: $owner; $(cat ea.txt eb.txt | grep -v waiting | head -2)"
	fi
done
((bad == 0)) && ok "two runs on one output tree take turns, 10 trials" || fail "$bad trials collided"

# One snapshot, two runs at once from two output trees.
"$matrix" -s sel.txt -o outa --update=snap a.ini > /dev/null || fail "first --update"
bad=0
for trial in $(seq 1 6); do
	"$matrix" -j 4 -s sel.txt -o outa --update=snap a.ini > /dev/null 2> ea.txt &
	pa=$!
	"$matrix" -j 4 -s sel.txt -o outb --update=snap b.ini > /dev/null 2> eb.txt &
	pb=$!
	wait "$pa"; sa=$?
	wait "$pb"; sb=$?
	owner=$(whose snap)
	left=$(find . -maxdepth 1 -name 'snap.*')
	if ((sa != 0 || sb != 0)) || [[ $owner != "a " && $owner != "b " ]] || [[ -n $left ]]; then
		bad=$((bad + 1))
		echo "trial $trial: statuses $sa $sb, snapshot: $owner, left: $left; $(cat ea.txt eb.txt | grep -v waiting | head -2)"
	fi
done
((bad == 0)) && ok "two --update runs on one snapshot take turns, 6 trials" || fail "$bad trials collided"

# A lock held by another: the run says it waits, and goes on when the lock is free.
if command -v flock > /dev/null; then
	mkfifo release
	flock -x out/.velk-matrix/lock -c 'read line < release' &
	holder=$!
	for ((i = 0; i < 100; i++)); do flock -n -x out/.velk-matrix/lock true 2> /dev/null || break; sleep 0.05; done
	"$matrix" -s sel.txt -o out a.ini > /dev/null 2> wait.txt &
	run=$!
	for ((i = 0; i < 200; i++)); do grep -q waiting wait.txt && break; sleep 0.05; done
	if grep -q "^velk-matrix: waiting for another run of velk-matrix to finish with the output tree out$" wait.txt &&
		kill -0 "$run" 2> /dev/null; then
		ok "a run waits for the lock and says so"
	else
		fail "no wait: $(cat wait.txt)"
	fi
	echo > release
	wait "$holder"
	holder=
	wait "$run" && ok "the waiting run goes on once the lock is free" || fail "the waiting run failed: $(cat wait.txt)"
else
	echo "note: flock(1) not installed; the wait for a held lock is not shown"
fi

# Debris: what a killed --update leaves beside the snapshot goes with the next one.
mkdir -p snap.new-AbC123/.velk-matrix snap.old-XyZ789/a snap.new-keep other.new-QwE456
echo kept > snap.new-file12
for ((i = 0; i < 50; i++)); do
	"$matrix" -j 1 -s sel.txt -o outk --update=snap a.ini > /dev/null 2>&1 &
	pid=$!
	for ((j = 0; j < 100; j++)); do
		[[ -n $(find . -maxdepth 1 -name 'snap.new-??????' ! -name snap.new-AbC123 ! -name snap.new-file12) ]] && break
		kill -0 "$pid" 2> /dev/null || break
		sleep 0.01
	done
	kill -9 "$pid" 2> /dev/null
	wait "$pid" 2> /dev/null
	[[ -n $(find . -maxdepth 1 -name 'snap.new-??????' ! -name snap.new-AbC123 ! -name snap.new-file12) ]] && break
done
killed=$(find . -maxdepth 1 -name 'snap.new-??????' ! -name snap.new-AbC123 ! -name snap.new-file12 | tr '\n' ' ')
[[ -n $killed ]] && ok "a killed --update left $killed" || echo "note: no killed run left a tree (it was always done first)"
"$matrix" -s sel.txt -o outk --update=snap a.ini > /dev/null 2> next.txt || fail "--update after the killed one: $(cat next.txt)"
left=$(find . -maxdepth 1 -name 'snap.*' | sort | tr '\n' ' ')
[[ $left == "./snap.new-file12 ./snap.new-keep " && -d other.new-QwE456 ]] &&
	ok "the next --update removed the temporary trees beside the snapshot, and nothing else" || fail "left: $left"
test_done
