#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fuzzes the whole program with AFL++ (Debian package afl++) for a given time.
# Usage: fuzz/run_afl.sh [seconds] [work-dir] [jobs]   (default 600 seconds, /tmp/velk-fuzz, 1 job)
# Crashes and hangs land in <work-dir>/out/*/{crashes,hangs}; replay one with
#   <work-dir>/build/velk_fuzz <file>
set -eu
seconds=${1:-600}
work=${2:-/tmp/velk-fuzz}
jobs=${3:-1}
here=$(cd "$(dirname "$0")/.." && pwd)
command -v afl-clang-fast++ >/dev/null || { echo "afl++ is not installed (apt-get install afl++)"; exit 1; }
mkdir -p "$work"
AFL_USE_ASAN=1 AFL_USE_UBSAN=1 cmake -S "$here" -B "$work/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELK_LTO=OFF \
  -DCMAKE_CXX_COMPILER=afl-clang-fast++ >/dev/null
AFL_USE_ASAN=1 AFL_USE_UBSAN=1 cmake --build "$work/build" -j --target velk_fuzz >/dev/null
"$here/fuzz/make_seeds.sh" "$work/seeds"
export AFL_SKIP_CPUFREQ=1 AFL_NO_UI=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1
pids=()
for ((i = 0; i < jobs; i++)); do
  role=(-M main)
  [ "$i" -gt 0 ] && role=(-S "s$i")
  # Each instance gets its own scratch directory: the scripts write files there.
  VELK_FUZZ_DIR="$work/scratch$i" timeout --foreground $((seconds + 60)) afl-fuzz "${role[@]}" -V "$seconds" -m none \
    -t 2000 -i "$work/seeds" -o "$work/out" -x "$here/fuzz/velk.dict" -- "$work/build/velk_fuzz" @@ \
    > "$work/afl-$i.log" 2>&1 &
  pids+=($!)
done
wait "${pids[@]}" || true
total=0
for stats in "$work"/out/*/fuzzer_stats; do
  grep -E '^(execs_done|run_time|saved_crashes|saved_hangs|corpus_count)' "$stats"
  total=$((total + $(awk '/^execs_done/ {print $3}' "$stats")))
done
echo "executions in all: $total"
ls "$work"/out/*/crashes "$work"/out/*/hangs 2>/dev/null | grep -v -e README -e '^$' -e ':$' || echo "no crashes, no hangs"
