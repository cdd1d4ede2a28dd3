#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The fuzzing entry's policy: no command runs, and no file outside the scratch directory is
# written, opened or removed, whatever the script names.
# Usage: fuzz_sandbox_check.sh <velk_fuzz>
set -u
fuzz=$1
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
export VELK_FUZZ_DIR="$top/scratch"
fail=0
check() { if ! eval "$1"; then echo "FAIL: $2"; fail=1; fi; }

printf 'victim\n' > "$top/victim.txt"
printf '\n#FILE IN inside.txt\n#FILE UP ../up.txt\n#FILE ABS %s/abs.txt\n#FILE GONE ../victim.txt\n#SEND IN\n        kept\n#RUN touch %s/ran\n#RDRUN echo captured\n#DELETE GONE\n' \
  "$top" "$top" > "$top/input"
"$fuzz" "$top/input" > "$top/out1" 2>&1
check '[ "$(cat "$VELK_FUZZ_DIR/inside.txt")" = kept ]' "a relative output is written in the scratch directory"
check '[ ! -e "$top/ran" ]' "#RUN ran a command"
check '! grep -q captured "$VELK_FUZZ_DIR/inside.txt"' "#RDRUN ran a command"
check '[ -e "$top/victim.txt" ]' "#DELETE removed a file outside the scratch directory"

for tag in UP ABS; do
  printf '\n#FILE UP ../up.txt\n#FILE ABS %s/abs.txt\n#SEND %s\n        x\n' "$top" "$tag" > "$top/input"
  "$fuzz" "$top/input" > "$top/out2" 2>&1
  check "grep -q 'Cannot send to file $tag' '$top/out2'" "#SEND $tag was not refused"
done
check '[ ! -e "$top/up.txt" ] && [ ! -e "$top/abs.txt" ]' "a file outside the scratch directory was written"

[ "$fail" = 0 ] && echo "ok fuzzing sandbox"
exit "$fail"
