#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# velk-matrix with a script that is not a regular file (a FIFO, a process substitution): it is
# read once and every run reads the same text, so the runs end as with the script in a file
# (the same report and trees) and none waits for a writer that has gone.
#   tests/matrix_fifo_script.sh <velk-matrix>
set -u
. "$(dirname "${BASH_SOURCE[0]}")/helper.sh"
matrix=$(test_program "$1")
test_scratch velk-matrix-fifo
tmp=$scratch
cd "$tmp" || exit 1

cat > site.ini <<'INI'
#SWITCH !A
#SWITCH !B
#CONFIG ONE A
#CONFIG TWO B
#FILE CONF conf.txt
#SEND CONF
        base
A       a
B       b
INI
printf 'x A\ny B\nz\n' > sel.txt
tree() { (cd "$1" && find . -path ./.velk-matrix -prune -o -type f -print | sort | xargs cat); }
"$matrix" -o plain site.ini > plain.txt || fail "plain run"
"$matrix" -s sel.txt -o plainsel site.ini > plainsel.txt || fail "plain run with selections"

# Each case: the arguments before the script. A bound on this test's own run time guards against
# a hang.
for args in "-o fifo" "-s sel.txt -o fifosel"; do
	rm -f pipe.ini
	mkfifo pipe.ini
	cat site.ini > pipe.ini &
	writer=$!
	# shellcheck disable=SC2086
	timeout 60 "$matrix" $args pipe.ini > report.txt 2> err.txt
	status=$?
	wait "$writer"
	out=${args##* }
	expected=plain
	[[ $args == -s* ]] && expected=plainsel
	if ((status != 0)); then
		fail "$args: status $status: $(cat err.txt)"
	elif [[ $(sed 's/pipe\.ini/site.ini/g' report.txt) != "$(cat $expected.txt)" || $(tree "$out") != "$(tree $expected)" ]]; then
		fail "$args: not as from a file: $(cat report.txt)"
	else
		ok "$args with a FIFO as the script: the runs of a file"
	fi
done
timeout 60 "$matrix" -s sel.txt -o subst <(cat site.ini) > report.txt 2> err.txt
status=$?
[[ $status == 0 && $(tree subst) == "$(tree plainsel)" ]] && ok "a process substitution as the script" ||
	fail "process substitution: status $status: $(cat err.txt)"
test_done
