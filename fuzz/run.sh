#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fuzzes the whole program in persistent mode with libFuzzer (clang++, with Debian's
# libclang-rt-14-dev), AddressSanitizer and UndefinedBehaviorSanitizer, for a given time, and
# reports the executions and their rate. fuzz/run_afl.sh does the same with AFL++, one process per
# input.
# Usage: fuzz/run.sh [seconds] [work-dir] [jobs] [max-len] [entry]
#   (default 600 seconds, /tmp/velk-fuzz-lf, 1 job, inputs of at most 4096 bytes, the entry
#   velk_fuzz_persistent; velk_fuzz_model fuzzes the script model and every velk-lint check on
#   scripts and includes; velk_fuzz_lsp fuzzes velk-lsp's message loop)
# Inputs are a first line of command-line words and the script after it. Crashes and hangs land in
# <work-dir>/artifacts as crash-*, timeout-*, oom-* and leak-*; replay one with
#   <work-dir>/build/velk_fuzz_persistent <file>     (or velk_fuzz <file>, one run per process)
# and keep it as a golden case named after what broke.
set -eu
seconds=${1:-600}
work=${2:-/tmp/velk-fuzz-lf}
jobs=${3:-1}
maxlen=${4:-4096}
entry=${5:-velk_fuzz_persistent}
case $entry in
  velk_fuzz_persistent) seeding= ;;
  velk_fuzz_model) seeding=--model ;;
  velk_fuzz_lsp) seeding=--lsp ;;
  *) echo "unknown entry $entry (velk_fuzz_persistent, velk_fuzz_model or velk_fuzz_lsp)"; exit 1 ;;
esac
here=$(cd "$(dirname "$0")/.." && pwd)
command -v clang++ >/dev/null || { echo "clang++ is not installed"; exit 1; }
mkdir -p "$work/corpus" "$work/artifacts"
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S "$here" -B "$work/build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELK_LTO=OFF \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$work/build" -j 8 --target "$entry" velk_fuzz >/dev/null
[ -x "$work/build/$entry" ] || { echo "clang++ cannot link libFuzzer (apt-get install libclang-rt-14-dev)"; exit 1; }
if [ "$seeding" = --lsp ]; then
  python3 "$here/fuzz/make_lsp_seeds.py" "$work/seeds"
else
  "$here/fuzz/make_seeds.sh" $seeding "$work/seeds"
fi
# The totals count this run's logs only: an earlier run in the same folder may have had more jobs.
rm -f "$work"/fuzz-*.log
pids=()
for ((i = 0; i < jobs; i++)); do
  # Each process gets its own scratch directory: #RDRUN's capture files are made there.
  VELK_FUZZ_DIR="$work/scratch$i" ASAN_OPTIONS=detect_leaks=1 \
    "$work/build/$entry" -max_total_time="$seconds" -max_len="$maxlen" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -dict="$here/fuzz/velk.dict" -artifact_prefix="$work/artifacts/" \
    "$work/corpus" "$work/seeds" > "$work/fuzz-$i.log" 2>&1 &
  pids+=($!)
done
wait "${pids[@]}" || true
total=0 time=0
for log in "$work"/fuzz-*.log; do
  runs=$(awk '/^stat::number_of_executed_units:/ {n = $2} END {print n}' "$log")
  took=$(awk '/^Done [0-9]+ runs in/ {t = $5} END {print t}' "$log")
  echo "$(basename "$log"): ${runs:-0} executions in ${took:-?} s"
  total=$((total + ${runs:-0}))
  time=$((time + ${took:-0}))
done
echo "executions in all: $total"
[ "$time" -gt 0 ] && echo "executions per second per process: $((total / time))"
found=$(ls "$work/artifacts" 2>/dev/null | grep -c . || true)
if [ "$found" -gt 0 ]; then ls "$work/artifacts"; else echo "no crashes, no hangs"; fi
