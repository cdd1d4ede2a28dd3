#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times velk-lint against velk on the same generated scripts, at N=100000 and N=1000000 text
# lines, to show that linting is linear in the length of a script and how it compares with a run.
#
# Usage: bench/lint_run.sh [RUNS] [BUILD_DIR]
#
#   RUNS       timed runs per tool, workload and N (default 5); the table shows the median
#   BUILD_DIR  Release build of velk and velk-lint, and the workloads (default build-bench-lint)
#
# The workloads are those of bench/gen_workloads.sh (cond, macro, nested; S=10). velk runs as
# bench/run.sh runs it, writing its output file; velk-lint reads the same script with the same
# command-line names. Both run in the same small environment. A benchmark, not a test: it
# reports figures and never fails on them.
set -euo pipefail

RUNS=${1:-5}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${2:-$here/build-bench-lint}
mkdir -p "$BUILD"
BUILD=$(cd "$BUILD" && pwd)

cmake -S "$here" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j8 --target velk velk-lint >/dev/null
velk=$BUILD/velk
lint=$BUILD/velk-lint

# median_time CMD...: the median wall time in seconds of RUNS runs, from bash's clock.
median_time() {
    local times=() i start end
    for ((i = 0; i < RUNS; i++)); do
        start=$EPOCHREALTIME
        env -i PATH=/usr/bin:/bin LC_ALL=C "$@" >/dev/null 2>&1 || true
        end=$EPOCHREALTIME
        times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')")
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'
}

printf 'velk-lint benchmark: %s runs each, median wall time; %s\n' "$RUNS" "$(git -C "$here" rev-parse --short HEAD 2>/dev/null || echo unknown)"
printf '| %-8s | %8s | %10s | %10s | %10s | %10s |\n' workload N "velk s" "lint s" "lint/velk" "lines/s"
printf '|---|--:|--:|--:|--:|--:|\n'
declare -A lintTime
for n in 100000 1000000; do
    work=$BUILD/lint-workloads-$n
    "$here/bench/gen_workloads.sh" "$n" 10 "$work" >/dev/null
    for w in cond macro nested; do
        cd "$work/$w"
        read -r -a names <velk.args || names=()
        tv=$(median_time "$velk" -fscript.ini "${names[@]}")
        tl=$(median_time "$lint" script.ini "${names[@]}")
        lintTime[$w.$n]=$tl
        awk -v w="$w" -v n="$n" -v tv="$tv" -v tl="$tl" 'BEGIN {
            printf "| %-8s | %8d | %10.3f | %10.3f | %10.2f | %10.0f |\n", w, n, tv, tl, tl / tv, n / tl }'
    done
    cd "$here"
    rm -rf "$work"
done
echo
for w in cond macro nested; do
    awk -v w="$w" -v a="${lintTime[$w.100000]}" -v b="${lintTime[$w.1000000]}" 'BEGIN {
        printf "%s: velk-lint at 1M lines takes %.1f times its time at 100k (10 is linear)\n", w, b / a }'
done
