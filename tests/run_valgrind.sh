#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every golden case under valgrind memcheck, velk's and the companion programs': no invalid
# access, no leak.
# Usage: tests/run_valgrind.sh <build-dir>
set -u
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v valgrind >/dev/null 2>&1; then
  echo "valgrind not installed: memcheck skipped"
  exit 0
fi
export GOLDEN_WRAPPER="valgrind -q --vgdb=no --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect --track-fds=no"
export GOLDEN_TIMEOUT=300
results=$(mktemp -d)
programs="velk-lint=$build/velk-lint velk-apply=$build/velk-apply velk-matrix=$build/velk-matrix"
ls "$here"/golden/*.case | xargs -P "$(nproc)" -I{} sh -c \
  '"$1"/golden_runner "$1"/velk "$2" "$3/failures" $4 > "$3/$(basename "$2").log" 2>&1; echo $? > "$3/$(basename "$2").rc"' \
  _ "$build" {} "$results" "$programs"
passed=0 failed=0
for rc in "$results"/*.rc; do
  if [ "$(cat "$rc")" = 0 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    cat "${rc%.rc}.log"
  fi
done
rm -rf "$results"
echo "valgrind: $passed passed, $failed failed"
[ "$failed" = 0 ]
