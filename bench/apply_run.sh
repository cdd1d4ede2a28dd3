#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# velk-apply against velk's own run of the same script: a script of 200 output files (FILES),
# each of LINES lines, run first so that none changes (velk-apply compares and writes nothing;
# velk rewrites every file in place), then so that every file changes (velk-apply writes each
# to a temporary file, flushes it to disk and renames it; velk rewrites them in place).
#
#   bench/apply_run.sh [FILES] [LINES] [RUNS] [BUILD_DIR]
#
# FILES defaults to 200, LINES to 50, RUNS (timed runs per figure, the median is shown) to 21;
# BUILD_DIR (default build-bench) gets a Release build and the work directory, removed at the
# end unless KEEP_WORKLOADS=1. The work directory is below BUILD_DIR, so the figures are those
# of its file system. With strace installed, the system calls that write (write, fsync,
# rename, openat for writing) of one velk-apply run of each kind are counted too.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
files=${1:-200}
lines=${2:-50}
runs=${3:-21}
build=${4:-build-bench}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 8 --target velk velk-apply >/dev/null
velk=$root/$build/velk
apply=$root/$build/velk-apply
work=$root/$build/apply-bench
rm -rf "$work"
mkdir -p "$work/out"
[[ ${KEEP_WORKLOADS:-0} == 1 ]] || trap 'rm -rf "$work"' EXIT
cd "$work"

# Each file: LINES settings, and one line that the switch ALT decides, so that running with and
# without ALT changes every file.
awk -v files="$files" -v lines="$lines" 'BEGIN {
    print "#SWITCH !ALT"
    for (f = 0; f < files; f++) printf "#FILE F%03d out/f%03d.conf\n", f, f
    for (f = 0; f < files; f++) {
        printf "#SEND F%03d\n", f
        for (l = 0; l < lines; l++) printf "        key%03d = value %d of file %d\n", l, l * 7 + f, f
        print "#IF ALT"
        print "        variant = b"
        print "#ELSE"
        print "        variant = a"
        print "#ENDIF"
    }
}' > bench.ini

now() { echo "${EPOCHREALTIME/[.,]/}"; }  # microseconds

# median PROGRAM ARG...: the median wall time of RUNS runs, in milliseconds.
median() {
    local i t0 t1 times=()
    for ((i = 0; i < runs; i++)); do
        t0=$(now)
        "$@" > /dev/null 2>&1
        t1=$(now)
        times+=($((t1 - t0)))
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END { printf "%.2f", t[int((NR + 1) / 2)] / 1000 }'
}

# toggle PROGRAM...: runs alternately with and without ALT, so every run changes every file.
toggle_state=0
toggle() {
    if ((toggle_state)); then "$@" -fbench.ini ALT; else "$@" -fbench.ini; fi
    toggle_state=$((1 - toggle_state))
}
apply_changed() { toggle "$apply" --state-dir "$work/state" --; }

# Same output from both, checked before anything is timed.
"$velk" -fbench.ini > /dev/null
cp -r out out.velk
"$apply" --state-dir "$work/state" -- -fbench.ini ALT > /dev/null 2>&1
"$apply" --state-dir "$work/state" -- -fbench.ini > /dev/null 2>&1
diff -r out out.velk > /dev/null || { echo "velk-apply and velk wrote different files" >&2; exit 1; }
rm -rf out.velk

echo "velk-apply benchmark: $files output files of $lines lines, median of $runs runs (ms)"
t_velk_same=$(median "$velk" -fbench.ini)
t_apply_same=$(median "$apply" --state-dir "$work/state" -- -fbench.ini)
"$apply" --state-dir "$work/state" -- -fbench.ini > /dev/null 2>&1
t_velk_changed=$(median toggle "$velk")
# An odd number of velk runs above: start velk-apply from the state without ALT.
"$velk" -fbench.ini > /dev/null
toggle_state=1
t_apply_changed=$(median apply_changed)

printf '%-44s %9s\n' "none changed: velk -fbench.ini" "$t_velk_same" \
    "none changed: velk-apply -- -fbench.ini" "$t_apply_same" \
    "all changed:  velk (alternating ALT)" "$t_velk_changed" \
    "all changed:  velk-apply (alternating ALT)" "$t_apply_changed"
awk -v a="$t_apply_same" -v v="$t_velk_same" -v ac="$t_apply_changed" -v vc="$t_velk_changed" 'BEGIN {
    printf "none changed, velk-apply / velk: %.2f   (target <= 1.00)\n", a / v
    printf "all changed,  velk-apply / velk: %.2f\n", ac / vc
}'

if command -v strace > /dev/null; then
    count() {  # the write-side system calls of one run
        strace -f -qq -c -e trace=write,fsync,fdatasync,rename,renameat,renameat2,unlink,unlinkat "$@" 2>&1 >/dev/null |
            awk '$NF ~ /^(write|fsync|fdatasync|rename|renameat|renameat2|unlink|unlinkat)$/ { printf "%s %s  ", $NF, $4 } END { print "" }'
    }
    "$apply" --state-dir "$work/state" -- -fbench.ini > /dev/null 2>&1
    echo "none changed, velk-apply's calls: $(count "$apply" --state-dir "$work/state" -- -fbench.ini)"
    echo "all changed,  velk-apply's calls: $(count "$apply" --state-dir "$work/state" -- -fbench.ini ALT)"
fi
