#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Vim compiler files read the messages into the quickfix list with their file, line and type.
set -u
here=$(cd "$(dirname "$0")" && pwd)
command -v vim >/dev/null 2>&1 || { echo "SKIP: vim is not installed"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
# check COMPILER OUTPUT-LINES EXPECTED: EXPECTED is "file:line:type" per entry, in order.
check() {
  printf '%s\n' "$2" > "$work/out"
  vim -u NONE -i NONE -N -es --cmd "set rtp^=$here" \
    -c "compiler $1" -c "cgetfile $work/out" \
    -c 'call writefile(map(getqflist(), {_, e -> bufname(e.bufnr) . ":" . e.lnum . ":" . e.type . ":" . e.text}), "'"$work"'/got")' \
    -c 'qa!' </dev/null >/dev/null 2>&1
  if [ "$(cat "$work/got" 2>/dev/null)" != "$3" ]; then
    echo "FAIL: $1 read:"; cat "$work/got" 2>/dev/null; echo "expected:"; echo "$3"; fail=1
  else
    echo "ok $1"
  fi
}
check velk-lint 'host.ini(3): error VL301: switch FOO is not defined
host.ini(7): warning VL101: %NAME% is answered by nothing
inc.ini(2): info VL503: no file
host.ini(9): style VL701: macro M is not used' 'host.ini:3:e:VL301: switch FOO is not defined
host.ini:7:w:VL101: %NAME% is answered by nothing
inc.ini:2:i:VL503: no file
host.ini:9::VL701: macro M is not used'
check velk '
VELK 1.2.041 Apr 10 2002

Warning at host.ini(4): Macro M already defined

Error at inc.ini(2): Cannot find switch X' 'host.ini:4:W:Macro M already defined
inc.ini:2:E:Cannot find switch X'
exit "$fail"
