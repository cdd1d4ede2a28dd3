#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes fuzzing seeds from the golden cases: the first line holds the case's command-line words
# (without -f), the rest is its main script.
# Usage: fuzz/make_seeds.sh <seed-dir>
set -eu
out=${1:?seed directory}
here=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$out"
for case in "$here"/tests/golden/*.case; do
  awk -v out="$out/$(basename "$case" .case)" '
    /^=== / { section = $2; name = $3; next }
    section == "args" { if ($0 ~ /^[-\/][fF]/) script = substr($0, 3); else words = words (words == "" ? "" : " ") $0; next }
    section == "file" { body[name] = body[name] $0 "\n"; next }
    END {
      if (script == "") script = "velk.ini"
      if (!(script in body) && ((script ".ini") in body)) script = script ".ini"
      printf "%s\n%s", words, body[script] > out
    }' "$case"
done
echo "$(ls "$out" | wc -l) seeds in $out"
