#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The cost of the line map: times velk, and velk's run through the front-end entry with the map
# off and on (velk_map_bench), on the benchmark workloads, and prints each median with the
# overhead of the map against the run without it. The three run in turn in each round, and the
# overhead is the median of the rounds' own ratios (on / off), so that a machine whose speed
# drifts between rounds moves both sides of a ratio alike.
#
# Usage: bench/line_map_run.sh [N] [RUNS] [BUILD_DIR]
#   N          text lines per workload (default 1000000)
#   RUNS       timed runs of each (default 5); the median wall time is reported
#   BUILD_DIR  the Release build (default build-bench-map beside bench/)
# A benchmark, not a test: it prints the figures and the verdict (at most 15 % with the map on)
# and never fails on them. For the cost with the map off, compare velk's instruction counts
# before and after a change: valgrind --tool=callgrind velk -fscript.ini ARGS.
set -euo pipefail
export LC_ALL=C

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(dirname "$HERE")
N=${1:-1000000}
RUNS=${2:-5}
BUILD=${3:-$ROOT/build-bench-map}
die() { echo "line_map_run.sh: $*" >&2; exit 1; }
[[ $N =~ ^[0-9]+$ && $N -gt 0 ]] || die "N must be a positive integer"
[[ $RUNS =~ ^[0-9]+$ && $RUNS -gt 0 ]] || die "RUNS must be a positive integer"

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$BUILD" -j4 --target velk velk_map_bench >/dev/null
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
"$HERE/gen_workloads.sh" "$N" 200 "$WORK" >/dev/null

# median SECONDS...: the middle value (the lower middle of an even count).
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# time_one DIR COMMAND...: wall seconds of one run, in DIR, output thrown away.
time_one() {
  local dir=$1; shift
  local start end
  start=$(date +%s.%N)
  (cd "$dir" && "$@" >/dev/null 2>&1) || die "failed in $dir: $*"
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f\n", e - s }'
}

printf '%-8s %10s %10s %10s %9s\n' workload velk map-off map-on overhead
for w in cond macro nested; do
  dir=$WORK/$w
  read -ra args <"$dir/velk.args" || true
  declare -a tv=() toff=() ton=() ratio=()
  for ((r = 0; r < RUNS; r++)); do
    tv+=("$(time_one "$dir" "$BUILD/velk" -fscript.ini "${args[@]}")")
    toff+=("$(time_one "$dir" "$BUILD/velk_map_bench" off -fscript.ini "${args[@]}")")
    ton+=("$(time_one "$dir" "$BUILD/velk_map_bench" on -fscript.ini "${args[@]}")")
    ratio+=("$(awk -v on="${ton[r]}" -v off="${toff[r]}" 'BEGIN { printf "%.4f\n", on / off }')")
  done
  v=$(median "${tv[@]}") off=$(median "${toff[@]}") on=$(median "${ton[@]}") q=$(median "${ratio[@]}")
  awk -v w="$w" -v v="$v" -v off="$off" -v on="$on" -v q="$q" \
    'BEGIN { p = (q - 1) * 100; printf "%-8s %10.3f %10.3f %10.3f %8.1f%% %s\n", w, v, off, on, p, (p <= 15 ? "PASS" : "FAIL") }'
done
