#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# velk-matrix writes what velk writes: each selection's files match a real velk run with the
# same names (as written, whatever their case); --env=clean (the default) hides this
# environment and umask from the runs, --env=inherit passes them; snapshots record file modes,
# a mode change is a difference, and a snapshot without mode records is still read.
#   tests/matrix_snapshot_fidelity.sh <velk-matrix> <velk>
set -u
. "$(dirname "${BASH_SOURCE[0]}")/helper.sh"
matrix=$(test_program "$1")
velk=$(test_program "$2")
test_scratch velk-matrix-fidelity
tmp=$scratch
cd "$tmp" || exit 1

cat > site.ini <<'INI'
#SWITCH !X
#CONFIG PROD X
#CONFIG Dev !X
#SHOW
#FILE C site.conf
#SEND C
        params=%VELKPARAMS%
        home=%VELK_FIDELITY_VAR%
X       x on
INI
export VELK_FIDELITY_VAR=from-here

# Each selection against velk itself, run with the selection's names in a scratch directory.
# The rows: the script's configurations (named and run in lower case), then a selections file
# whose names keep the case they are written in.
printf 'upper PROD\nmixed Prod\nboth Dev PROD\n' > rows.txt
check_against_velk() {  # LABEL TREE NAME WORD...
	local label=$1 tree=$2 name=$3
	shift 3
	rm -rf "velk.$name" && mkdir "velk.$name" && cp site.ini "velk.$name/" || return 1
	(cd "velk.$name" && "$velk" -fsite.ini "$@" > /dev/null 2>&1)
	if cmp -s "velk.$name/site.conf" "$tree/$name/site.conf"; then
		ok "$label: $name writes what 'velk $*' writes"
	else
		fail "$label: $name: velk-matrix wrote '$(cat "$tree/$name/site.conf" 2> /dev/null)', velk '$(cat "velk.$name/site.conf")'"
	fi
}
"$matrix" --env=inherit -o out site.ini > report.txt || fail "configurations run: $(cat report.txt)"
check_against_velk configurations out default
check_against_velk configurations out prod prod
check_against_velk configurations out dev dev
"$matrix" --env=inherit -s rows.txt -o rows site.ini > report.txt || fail "rows run: $(cat report.txt)"
check_against_velk "selections file" rows upper PROD
check_against_velk "selections file" rows mixed Prod
check_against_velk "selections file" rows both Dev PROD

# The environment: hidden by default and with --env=clean, passed with --env=inherit.
for mode in default clean inherit; do
	args=()
	[[ $mode != default ]] && args=(--env="$mode")
	"$matrix" "${args[@]}" -o "env.$mode" site.ini > /dev/null || fail "--env $mode run"
	want="home="
	[[ $mode == inherit ]] && want="home=from-here"
	if grep -qx "$want" "env.$mode/prod/site.conf"; then ok "env $mode: $want"; else fail "env $mode: $(cat "env.$mode/prod/site.conf")"; fi
done
"$matrix" --env=dirty site.ini 2> err.txt
[[ $? == 2 ]] && grep -q "unknown environment mode 'dirty'" err.txt && ok "--env=dirty refused" || fail "--env=dirty: $(cat err.txt)"

unset VELK_FIDELITY_VAR
# Modes: a clean run's files have the same mode under any umask; recorded in the snapshot.
(umask 077 && "$matrix" -o out --update=snap site.ini > /dev/null) || fail "update under umask 077"
if [[ $(cat snap/.velk-matrix/prod.modes) == "0644 site.conf" ]]; then ok "mode recorded, umask of the caller hidden"; else fail "mode record: $(cat snap/.velk-matrix/prod.modes)"; fi
(umask 077 && "$matrix" --env=inherit -o out --check=snap site.ini > check.txt)
status=$?
if [[ $status == 1 ]] && grep -qx -- '-0644 site.conf' check.txt && grep -qx -- '+0600 site.conf' check.txt; then
	ok "a mode change is a difference, shown as one"
else
	fail "mode change: status $status: $(cat check.txt)"
fi
"$matrix" -o out --check=snap site.ini > check.txt && ok "same modes: the check passes" || fail "check: $(cat check.txt)"
# A snapshot written before modes were recorded: read, its modes not compared, and updated.
rm snap/.velk-matrix/*.modes
(umask 077 && "$matrix" --env=inherit -o out --check=snap site.ini > check.txt) && ok "a snapshot without modes is read" ||
	fail "old snapshot: $(cat check.txt)"
"$matrix" -o out --update=snap --shard=1/2 site.ini > /dev/null || fail "sharded update of an old snapshot"
"$matrix" -o out --check=snap site.ini > check.txt && ok "a sharded update keeps the other shard's entries without modes" ||
	fail "old snapshot after sharded update: $(cat check.txt)"
test_done
