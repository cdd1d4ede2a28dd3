#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# velk-matrix and stop signals: SIGINT, SIGTERM or SIGHUP at a random moment of start-up, of the
# configuration-discovery run, of the runs and of an --update end every process it started (no
# process that carries this test's mark in its environment is left, zombies aside), it then ends
# by that signal, and the snapshot is the old one unless the run had finished.
#   tests/matrix_signals.sh <velk-matrix>
set -u
. "$(dirname "${BASH_SOURCE[0]}")/helper.sh"
matrix=$(test_program "$1")
test_scratch velk-matrix-signals
tmp=$scratch
mark="VELK_MATRIX_SIGNAL_TEST=$$-$RANDOM"
test_at_exit 'for pid in $(survivors); do kill -9 "$pid" 2> /dev/null; done'
cd "$tmp" || exit 1

# The processes whose environment holds the mark (a zombie's environment reads as empty).
survivors() {
	grep -lzxF "$mark" /proc/[0-9]*/environ 2> /dev/null | sed -n 's|^/proc/\([0-9]*\)/environ$|\1|p' | grep -vx "$$"
}

cat > many.ini <<'INI'
#SWITCH !A
#FILE CONF conf/%VELKPARAMS%.conf
#SEND CONF
        params=%VELKPARAMS%
A       a
INI
for i in $(seq 1 64); do echo "s$i A"; done > sel64.txt
# The discovery run waits on a FIFO that nobody writes, as long as the test lets it.
mkfifo never
cat > discover.ini <<'INI'
#CONFIG ONE
#INCLUD never
INI
# Commands that run for long, in every worker.
cat > slow.ini <<'INI'
#RUN sleep 30
#FILE CONF c.conf
#SEND CONF
        done
INI
for i in $(seq 1 8); do echo "w$i"; done > sel8.txt
"$matrix" -s sel64.txt -o upd --update=snap many.ini > /dev/null || fail "first --update"
snapshot_sum() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 sha256sum; find . | sort) | sha256sum; }
old=$(snapshot_sum snap)

# One row per scenario: the arguments, the longest wait before the signal in milliseconds.
scenarios=(
	"-j 64 -s sel64.txt -o start many.ini|30"
	"-j 4 -s sel64.txt -o start4 many.ini|60"
	"-o disc discover.ini|80"
	# The commands inherit the environment, so that the mark finds one left running.
	"-j 8 --run-commands --env=inherit -s sel8.txt -o slow slow.ini|80"
	"-j 16 -s sel64.txt -o upd --update=snap many.ini|80"
)
# A shell without job control starts a background job with SIGINT ignored, and velk-matrix keeps
# an ignored signal ignored: env gives the job the default actions back.
signals=(INT TERM HUP)
launch=(env --default-signal=INT,TERM,HUP)
if ! env --default-signal=INT true 2> /dev/null; then
	echo "note: env has no --default-signal; SIGINT is not tried"
	signals=(TERM HUP)
	launch=(env)
fi
trials=0 stopped=0 hung=0 left=0 wrongstatus=0 replaced=0
deadline=$((SECONDS + 90))
# The shell's own notes on jobs ended by a signal go to its standard error, which the loop drops.
for round in 1 2 3 4 5 6 7 8; do
	for row in "${scenarios[@]}"; do
		((SECONDS < deadline)) || break 2
		IFS='|' read -r args wait <<< "$row"
		sig=${signals[RANDOM % ${#signals[@]}]}
		# shellcheck disable=SC2086
		"${launch[@]}" "$mark" "$matrix" $args > /dev/null 2>&1 &
		pid=$!
		sleep "$(printf '0.%03d' $((RANDOM % wait)))"
		# A run that ended first may have been reaped and its number given to another process of
		# the machine: signal it only while it still carries this test's mark.
		grep -qzxF "$mark" "/proc/$pid/environ" 2> /dev/null && kill -s "$sig" "$pid" 2> /dev/null
		# A bound on this test's own run time, not on velk-matrix's speed.
		for ((i = 0; i < 200; i++)); do kill -0 "$pid" 2> /dev/null || break; sleep 0.05; done
		if kill -0 "$pid" 2> /dev/null; then
			hung=$((hung + 1))
			echo "hung: $args after SIG$sig"
			kill -9 "$pid"
		fi
		wait "$pid" 2> /dev/null
		status=$?
		trials=$((trials + 1))
		number=$(kill -l "$sig")
		if ((status == 128 + number)); then
			stopped=$((stopped + 1))
		elif ((status != 0 && status != 1)); then
			wrongstatus=$((wrongstatus + 1))
			echo "status $status: $args after SIG$sig"
		fi
		rest=$(survivors)
		if [[ -n $rest ]]; then
			left=$((left + 1))
			echo "left running after SIG$sig ($args): $(for p in $rest; do tr '\0' ' ' < "/proc/$p/cmdline"; echo; done)"
			for p in $rest; do kill -9 "$p" 2> /dev/null; done
		fi
		if [[ $args == *--update* ]]; then
			now=$(snapshot_sum snap)
			# Interrupted: the old snapshot; finished: the same selections again, so the same tree.
			[[ $now == "$old" ]] || { replaced=$((replaced + 1)); echo "snapshot changed after SIG$sig"; }
			leftover=$(find . -maxdepth 1 -name 'snap.new-*')
			[[ -z $leftover ]] || { replaced=$((replaced + 1)); echo "left: $leftover"; }
		fi
	done
done 2> /dev/null
# An ignored SIGHUP (nohup) stays ignored: the run ends as if no signal had come.
trap '' HUP
env "$mark" "$matrix" -j 4 -s sel64.txt -o nohup many.ini > /dev/null 2>&1 &
pid=$!
trap - HUP
sleep 0.02
grep -qzxF "$mark" "/proc/$pid/environ" 2> /dev/null && kill -s HUP "$pid" 2> /dev/null
wait "$pid" && ok "an ignored SIGHUP stays ignored" || fail "SIGHUP ignored at start stopped the run"
echo "$trials trials, $stopped ended by the signal"
((hung == 0)) && ok "no run hung after a signal" || fail "$hung runs hung"
((left == 0)) && ok "no process left running" || fail "processes left in $left trials"
((wrongstatus == 0)) && ok "every run ended by its signal or finished first" || fail "$wrongstatus wrong statuses"
((replaced == 0)) && ok "the snapshot stayed whole" || fail "snapshot changed in $replaced trials"
((stopped > 0)) && ok "signals arrived while running" || fail "no trial was stopped by its signal"
test_done
