#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the model benchmark in Release and times building the script model of a generated
# 10,000-line script (the target: at most 5 ms a build).
#
# Usage: bench/model_run.sh [LINES] [BUILDS] [BUILD_DIR]
#   LINES      lines of the generated script, an include among them (default 10000)
#   BUILDS     builds timed (default 200); the fastest and the median are printed
#   BUILD_DIR  the Release build (default build-bench-model beside bench/)
# A benchmark, not a test: it prints the figures and the verdict and never fails on them.
set -euo pipefail

LINES=${1:-10000}
BUILDS=${2:-200}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${3:-$here/build-bench-model}
cmake -S "$here" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$BUILD" -j8 --target velk_model_bench >/dev/null
out=$("$BUILD/velk_model_bench" "$LINES" "$BUILDS")
echo "$out"
median=$(sed -E 's/.*median ([0-9.]+) ms.*/\1/' <<<"$out")
awk -v m="$median" -v n="$LINES" 'BEGIN { printf "target: at most 5 ms for 10000 lines: %s\n", (n == 10000 ? (m <= 5 ? "PASS" : "FAIL") : "no verdict at this size") }'
