#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# velk-matrix --update under injected faults: strace makes one system call fail (in every process
# of the run: velk-matrix, its workers, the velk runs, diff) at a chosen count, on reading a
# directory, writing, flushing to disk, reading and removing. Every row must end with a status
# other than 0, a message naming a path and the system's reason, and the old snapshot exactly as
# it was (the script changed, so a wrong commit would show). A clean --update afterwards removes
# any tree a failed run left beside the snapshot.
#   tests/matrix_update_faults.sh <velk-matrix>
set -u
. "$(dirname "${BASH_SOURCE[0]}")/helper.sh"
matrix=$(test_program "$1")
if ! command -v strace > /dev/null; then
	echo "SKIP: strace is not installed (Debian package strace); no fault injection"
	exit 0
fi
if ! strace -f -qq -o /dev/null -e trace=write -e inject=write:error=ENOSPC:when=1000 true 2> /dev/null; then
	echo "SKIP: strace cannot trace here (ptrace is not permitted)"
	exit 0
fi
test_scratch velk-matrix-faults
tmp=$scratch
cd "$tmp" || exit 1

# Configurations found by the discovery run (a lost event line would lose one), and a file
# per selection in a directory of its own, so that every step reads directories and writes.
cat > site.ini <<'INI'
#SWITCH !WEB
#SWITCH !DB
#CONFIG WEB WEB
#CONFIG DB DB
#FILE MAIN etc/main.conf
#FILE EXTRA srv/extra.conf
#SEND MAIN
        main for %VELKPARAMS%
WEB     listen 80
DB      port 5432
#SEND EXTRA
        extra
INI
"$matrix" -j 2 -o out --update=snap site.ini > /dev/null || { echo "FAIL: first --update"; exit 1; }
sed -i 's/^        extra$/        extra, changed/' site.ini
sum() { (cd snap && find . -type f -print0 | sort -z | xargs -0 sha256sum && find . | sort) | sha256sum; }
old=$(sum)

# SYSCALL ERRNO WHEN: one row per fault. The count is per process, and the dynamic loader reads
# first in velk-matrix itself (7 reads, 2 preads before main), so the read rows start after
# those. No row fails the first write: in velk-matrix itself that is its message.
rows=(
	"getdents64 EIO 1"
	"getdents64 EIO 2"
	"getdents64 EIO 3"
	"getdents64 EIO 4"
	"getdents64 EIO 6+"
	"write ENOSPC 2"
	"write ENOSPC 3"
	"write ENOSPC 4"
	"write ENOSPC 6"
	"write ENOSPC 3+"
	"write EIO 5"
	"syncfs EIO 1"
	"fsync EIO 1"
	"read EIO 9"
	"read EIO 10+"
	"pread64 EIO 3"
	"pread64 EIO 4"
	"mkdir ENOSPC 1"
	"mkdir ENOSPC 3"
	"unlinkat EIO 1"
	"fchmod EIO 1"
	"renameat2,rename EIO 1"
)
for row in "${rows[@]}"; do
	read -r call errno when <<< "$row"
	timeout 120 strace -f -qq -o strace.log -e trace="$call" -e signal=none \
		-e inject="$call:error=$errno:when=$when" "$matrix" -j 2 -o out --update=snap site.ini > report.txt 2> err.txt
	status=$?
	case $errno in EIO) reason="Input/output error" ;; ENOSPC) reason="No space left on device" ;; esac
	if ! grep -q INJECTED strace.log; then
		fail "$row: no call failed (the row needs another count)"
	elif ((status == 0)); then
		fail "$row: exit status 0"
	elif [[ $(sum) != "$old" ]]; then
		fail "$row: the old snapshot changed"
	elif ! grep -q "^velk-matrix: .*[^ ]: $reason" err.txt; then
		fail "$row: status $status, but no message with a path and '$reason': $(head -3 err.txt)"
	else
		ok "$row: status $status, old snapshot kept: $(grep -m1 "$reason" err.txt)"
	fi
done

# The debris of failed runs goes with the next --update, which now stores the change.
"$matrix" -j 2 -o out --update=snap site.ini > /dev/null || fail "clean --update after the faults"
leftover=$(find . -maxdepth 1 -name 'snap.*')
[[ -z $leftover ]] && ok "no temporary snapshot left after a clean --update" || fail "left: $leftover"
grep -q 'extra, changed' snap/web/srv/extra.conf && ok "the clean --update stored the change" || fail "change not stored"
test_done
