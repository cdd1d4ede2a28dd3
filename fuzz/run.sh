#!/usr/bin/env bash
# Fuzzes the whole program with AFL++ (Debian package afl++) for a given time.
# Usage: fuzz/run.sh [seconds] [work-dir]     (default 600 seconds, /tmp/velk-fuzz)
# Crashes and hangs land in <work-dir>/out/default/{crashes,hangs}; replay one with
#   <work-dir>/build/velk_fuzz <file>
set -eu
seconds=${1:-600}
work=${2:-/tmp/velk-fuzz}
here=$(cd "$(dirname "$0")/.." && pwd)
command -v afl-clang-fast++ >/dev/null || { echo "afl++ is not installed (apt-get install afl++)"; exit 1; }
mkdir -p "$work"
AFL_USE_ASAN=1 AFL_USE_UBSAN=1 cmake -S "$here" -B "$work/build" -DVELK_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=afl-clang-fast++ >/dev/null
AFL_USE_ASAN=1 AFL_USE_UBSAN=1 cmake --build "$work/build" -j --target velk_fuzz >/dev/null
"$here/fuzz/make_seeds.sh" "$work/seeds"
export VELK_FUZZ_DIR="$work/scratch" AFL_SKIP_CPUFREQ=1 AFL_NO_UI=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1
timeout --foreground $((seconds + 30)) afl-fuzz -V "$seconds" -m none -t 2000 -i "$work/seeds" -o "$work/out" \
  -x "$here/fuzz/velk.dict" -- "$work/build/velk_fuzz" @@ || true
stats="$work/out/default/fuzzer_stats"
[ -f "$stats" ] && grep -E '^(execs_done|run_time|saved_crashes|saved_hangs|corpus_count)' "$stats"
