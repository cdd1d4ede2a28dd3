#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Vim compiler files read the messages into the quickfix list with their file, line and type.
set -u
. "$(dirname "${BASH_SOURCE[0]}")/../../tests/helper.sh"
here=$(cd "$(dirname "$0")" && pwd)
test_need vim
test_scratch
work=$scratch
# check COMPILER OUTPUT-LINES EXPECTED: EXPECTED is "file:line[:column]:type:text" per entry, in order.
check() {
  printf '%s\n' "$2" > "$work/out"
  vim -u NONE -i NONE -N -es --cmd "set rtp^=$here" \
    -c "compiler $1" -c "cgetfile $work/out" \
    -c 'call writefile(map(getqflist(), {_, e -> bufname(e.bufnr) . ":" . e.lnum . (e.col ? ":" . e.col : "") . ":" . e.type . ":" . e.text}), "'"$work"'/got")' \
    -c 'qa!' </dev/null >/dev/null 2>&1
  test_same "$1" "$3" "$(cat "$work/got" 2>/dev/null)"
}
check velk-lint 'host.ini:3:5: error: switch FOO is not defined [VL301]
host.ini:7:12: warning: %NAME% is answered by nothing [VL101]
inc.ini:2:1: note: no file [VL504]
host.ini:9:10: note: macro M is not used [VL505]' 'host.ini:3:5:e:switch FOO is not defined [VL301]
host.ini:7:12:w:%NAME% is answered by nothing [VL101]
inc.ini:2:1:n:no file [VL504]
host.ini:9:10:n:macro M is not used [VL505]'
check velk '
VELK 1.2.041 Apr 10 2002

Warning at host.ini(4): Macro M already defined

Error at inc.ini(2): Cannot find switch X' 'host.ini:4:W:Macro M already defined
inc.ini:2:E:Cannot find switch X'
test_done
