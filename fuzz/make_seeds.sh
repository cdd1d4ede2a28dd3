#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes fuzzing seeds from the golden cases and the examples: the first line holds the case's
# command-line words (without -f, none for an example), the rest is its main script. With --model, seeds of the model entry: the main
# script, then each other input file of the case as its name on a line and its text, each piece
# after a byte 0x01.
# Usage: fuzz/make_seeds.sh [--model] <seed-dir>
set -eu
model=0
if [ "${1:-}" = --model ]; then
  model=1
  shift
fi
out=${1:?seed directory}
here=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$out"
for case in "$here"/tests/golden/*.case; do
  awk -v out="$out/$(basename "$case" .case)" -v model="$model" '
    /^=== / { section = $2; name = $3; if (section == "file") order[++files] = name; next }
    section == "args" { if ($0 ~ /^[-\/][fF]/) script = substr($0, 3); else words = words (words == "" ? "" : " ") $0; next }
    section == "file" { body[name] = body[name] $0 "\n"; next }
    END {
      if (script == "") script = "velk.ini"
      if (!(script in body) && ((script ".ini") in body)) script = script ".ini"
      if (!model) {
        printf "%s\n%s", words, body[script] > out
        exit
      }
      # The model entry: the main script, then each other file as its name and text, split at 0x01.
      printf "%s", body[script] > out
      for (i = 1; i <= files; i++)
        if (order[i] != script) printf "\001%s\n%s", order[i], body[order[i]] > out
    }' "$case"
done
# The examples too: whole scripts as users write them, run with their default selection.
for script in "$here"/examples/*.ini "$here"/examples/*/*.ini; do
  [ -f "$script" ] || continue
  rel=${script#"$here"/examples/}
  name=examples_${rel//\//_}
  if [ "$model" = 1 ]; then cat "$script" > "$out/$name"; else { echo; cat "$script"; } > "$out/$name"; fi
done
echo "$(ls "$out" | wc -l) seeds in $out"
