#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# velk-matrix against a shell loop: 10,000 selections of the nginx example on every core, against
# xargs -P running `sh -c 'velk ...'` once per selection over the same cores, and against -j1.
#
#   bench/matrix_run.sh [SELECTIONS] [BUILD_DIR]
#
# SELECTIONS defaults to 10000; BUILD_DIR (default build-bench) receives a Release build, the
# generated selections and the output trees, which are removed at the end unless KEEP_WORKLOADS=1.
# Prints the wall times and the two ratios the targets are stated in: velk-matrix / xargs (target
# at most 0.5) and the speed-up over -j1 (target at least 0.8 times the cores, up to 8).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
count=${1:-10000}
build=${2:-build-bench}
cores=$(getconf _NPROCESSORS_ONLN)
script=$root/examples/nginx/site.ini

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 8 --target velk velk-matrix >/dev/null
velk=$root/$build/velk
matrix=$root/$build/velk-matrix
work=$root/$build/matrix-bench
rm -rf "$work"
mkdir -p "$work"
[[ ${KEEP_WORKLOADS:-0} == 1 ]] || trap 'rm -rf "$work"' EXIT

# A fleet: each selection a base configuration and every switch on, off or left as it is,
# from a fixed seed so that every run times the same selections.
awk -v n="$count" 'BEGIN {
    srand(20020410)
    split("tls gzip cache api", sw, " ")
    for (i = 1; i <= n; i++) {
        line = sprintf("host%05d %s", i, rand() < 0.5 ? "prod" : "dev")
        for (s = 1; s <= 4; s++) {
            r = rand()
            if (r < 0.33) line = line " " sw[s]
            else if (r < 0.66) line = line " !" sw[s]
        }
        print line
    }
}' > "$work/selections"

now() { echo "${EPOCHREALTIME/[.,]/}"; }  # microseconds
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b - a) / 1e6 }'; }

# Every run starts from an empty tree, so that each measures the same work.
run_matrix() {  # JOBS
    rm -rf "$work/out"
    local t0 t1
    t0=$(now)
    "$matrix" -j "$1" -s "$work/selections" -o "$work/out" "$script" > "$work/report.$1"
    t1=$(now)
    elapsed "$t0" "$t1"
}

run_xargs() {
    rm -rf "$work/loop"
    mkdir -p "$work/loop"
    local t0 t1
    t0=$(now)
    # One shell per selection: make its directory, run velk there with the selection's names.
    xargs -P "$cores" -L 1 sh -c 'd=$0/$1; shift; mkdir -p "$d" && cd "$d" && exec "$0.velk" -f"$0.ini" "$@" > log' \
        "$work/loop" < "$work/selections"
    t1=$(now)
    elapsed "$t0" "$t1"
}
ln -sf "$velk" "$work/loop.velk"
ln -sf "$script" "$work/loop.ini"

echo "velk-matrix benchmark: $count selections of examples/nginx/site.ini, $cores cores"
# A first untimed run warms the page cache and checks that every selection succeeds.
"$matrix" -s "$work/selections" -o "$work/out" "$script" > /dev/null
t_all=$(run_matrix "$cores")
t_loop=$(run_xargs)
eight=$((cores < 8 ? cores : 8))
t_eight=$(run_matrix "$eight")
t_one=$(run_matrix 1)
cmp -s <(cd "$work/out" && find host* -type f -exec md5sum {} + | sort -k2) \
       <(cd "$work/loop" && find host* -type f ! -name log -exec md5sum {} + | sort -k2) ||
    { echo "velk-matrix and the loop wrote different files" >&2; exit 1; }

printf '%-36s %8s s\n' "velk-matrix -j $cores" "$t_all" "xargs -P $cores sh -c velk" "$t_loop" \
    "velk-matrix -j $eight" "$t_eight" "velk-matrix -j 1" "$t_one"
awk -v all="$t_all" -v loop="$t_loop" -v one="$t_one" -v eight="$t_eight" -v cores="$cores" -v e="$eight" 'BEGIN {
    printf "velk-matrix / xargs:              %.2f   (target <= 0.50)\n", all / loop
    printf "speed-up -j %d over -j 1:         %.2f   (target >= %.1f)\n", cores, one / all, 0.8 * e
    printf "speed-up -j %d over -j 1:          %.2f   (target >= %.1f)\n", e, one / eight, 0.8 * e
}'
