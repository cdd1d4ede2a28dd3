#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A short, bounded run of the model entry on the seeds made from the golden cases: the seeds
# once each, then a few thousand mutations of them. A crash, a leak or a failed model check
# stops libFuzzer with a status other than 0, and the test fails with its report.
# Usage: fuzz/smoke_model.sh <velk_fuzz_model>
set -u
. "$(dirname "${BASH_SOURCE[0]}")/../tests/helper.sh"
entry=$1
here=$(cd "$(dirname "$0")/.." && pwd)
test_scratch
"$here/fuzz/make_seeds.sh" --model "$scratch/seeds" >/dev/null || { test_fail "cannot make the seeds"; test_done; }
mkdir "$scratch/corpus"
# -seed fixes the mutations, so that a failure shows again on the next run.
if ASAN_OPTIONS=detect_leaks=1 "$entry" -runs=3000 -seed=1 -max_len=2048 -timeout=20 -rss_limit_mb=2048 \
    -dict="$here/fuzz/velk.dict" -artifact_prefix="$scratch/" "$scratch/corpus" "$scratch/seeds" \
    > "$scratch/log" 2>&1; then
  test_ok "$(grep -m1 -o 'Done [0-9]* runs in [0-9]* second(s)' "$scratch/log" || echo "the seeds and their mutations")"
else
  tail -n 40 "$scratch/log"
  test_fail "the model entry stopped on an input (kept only for this run; replay the report above)"
fi
test_done
