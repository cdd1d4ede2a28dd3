#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# velk-apply's file handling where a golden case cannot look: inodes and mtimes, modes and
# owners, symbolic links and special files, write failures (a full file system, a file size
# limit, a read-only directory) and runs ended by a signal.
#
#   tests/apply_files.sh <velk-apply-binary>
#
# Everything happens in a temporary directory. A check that this machine cannot make (no
# private mount namespace, say) prints "SKIP: " and is no failure. Exit status 1 when any
# check failed.
set -u

. "$(dirname "${BASH_SOURCE[0]}")/helper.sh"
test_args 1 1 "<velk-apply-binary>" "$@"
apply=$(test_program "$1")
test_scratch velk-apply-files
top=$scratch

echo "== unchanged files are left alone"
fresh unchanged
printf 'same\n' >same.txt
printf 'old\n' >changed.txt
touch -d '2001-02-03 04:05:06' same.txt changed.txt
before_same=$(stat -c '%i %Y' same.txt)
before_changed=$(stat -c '%i' changed.txt)
printf '#FILE S same.txt\n#FILE C changed.txt\n#SEND S\n        same\n#SEND C\n        new\n' >main.ini
run -- -fmain.ini
check '[ "$status" = 0 ]' "the run succeeds"
check '[ "$(stat -c "%i %Y" same.txt)" = "$before_same" ]' "an unchanged file keeps its inode and mtime"
check '[ "$(stat -c %i changed.txt)" != "$before_changed" ] && [ "$(cat changed.txt)" = new ]' \
    "a changed file is a new file (renamed over the old one)"
check 'grep -qx "velk-apply: 1 changed, 1 unchanged, 0 created, 0 deleted" err' "the summary counts them"
check 'no_temps .' "no temporary file is left"
printf '#FILE C changed.txt\n#SEND C\n        newer\n#CLOSE C\n#RUN cat changed.txt >seen.txt\n' >seen.ini
run -- -fseen.ini
check '[ "$status" = 0 ] && [ "$(cat seen.txt)" = newer ]' "a command after #CLOSE sees the new content"

echo "== mode and owner"
fresh modes
printf 'old\n' >kept.conf
chmod 0640 kept.conf
owner_check=0
if [ "$(id -u)" = 0 ]; then
    chown 12345:23456 kept.conf
    chmod 2750 kept.conf
    owner_check=1
fi
printf '#FILE K kept.conf\n#FILE N new.conf\n#SEND K N\n        new\n' >main.ini
(umask 027 && exec "$apply" --state-dir "$top/state" -- -fmain.ini) >out 2>err
if [ "$owner_check" = 1 ]; then
    check '[ "$(stat -c "%a %u %g" kept.conf)" = "2750 12345 23456" ]' \
        "a replaced file keeps its permission bits (set-group-ID too), owner and group"
else
    check '[ "$(stat -c %a kept.conf)" = 640 ]' "a replaced file keeps its permission bits"
    echo "SKIP: not root: giving a file to another owner is not allowed, so that is not checked"
fi
check '[ "$(stat -c %a new.conf)" = 640 ] && [ "$(cat new.conf)" = new ]' \
    "a new file gets 0666 less the umask, as velk's own files"

echo "== symbolic links"
fresh links
mkdir real
printf 'old\n' >real/target.conf
ln -s real/target.conf link.conf
ln -s link.conf link2.conf
ln -s real/new.conf dangling.conf
ln -s loop.conf loop.conf
printf '#FILE L link2.conf\n#FILE D dangling.conf\n#SEND L D\n        new\n' >main.ini
run -- -fmain.ini
check '[ -L link.conf ] && [ -L link2.conf ] && [ "$(readlink link2.conf)" = link.conf ]' \
    "links written through stay links"
check '[ "$(cat real/target.conf)" = new ] && [ ! -L real/target.conf ]' \
    "the file at the end of a chain of links gets the new content"
check '[ -L dangling.conf ] && [ "$(cat real/new.conf 2>/dev/null)" = new ]' \
    "a dangling link makes the file it names, as velk's own write through it does"
check 'no_temps . && no_temps real' "no temporary file is left beside the link or the file"
printf '#FILE L loop.conf\n#SEND L\n        new\n' >loop.ini
run -- -floop.ini
check '[ "$status" = 1 ] && grep -q "Cannot send to file L" out && [ -L loop.conf ]' \
    "a link that loops does not open, as in velk"
printf '#FILE D link.conf\n#SEND D\n        x\n#DELETE D\n' >delete.ini
run -- -fdelete.ini
check '[ ! -e link.conf ] && [ ! -L link.conf ] && [ -e real/target.conf ]' \
    "#DELETE of a link removes the link, as in velk"

echo "== special files are written in place"
fresh special
mkfifo pipe
cat pipe >from-pipe &
reader=$!
printf '#FILE P pipe\n#SEND P\n        through the pipe\n' >main.ini
run -- -fmain.ini
wait "$reader"
check '[ -p pipe ] && [ "$(cat from-pipe)" = "through the pipe" ]' \
    "a named pipe is written, not replaced by a regular file"
check 'grep -qx "velk-apply: 0 changed, 0 unchanged, 0 created, 0 deleted" err' \
    "a file that is no regular file is not counted"

echo "== a write that fails leaves the old file"
# A data file large enough that writing it out hits the limits below.
fresh size-limit
head -c 300000 /dev/zero | tr '\0' 'x' | fold -w 100 >big.txt
printf 'old content\n' >app.conf
printf '#FILE A app.conf\n#DATA BIG big.txt\n#SEND A\n#READ BIG\n' >main.ini
# A file size limit makes writes past it fail with EFBIG; SIGXFSZ ignored, as a shell does.
(trap '' XFSZ && ulimit -f 100 && exec "$apply" --state-dir "$top/state" -- -fmain.ini) >out 2>err
status=$?
check '[ "$status" = 1 ]' "the run stops with status 1"
check 'grep -q "^velk-apply: cannot write .app.conf.: .*File too large; it keeps its old content" err' \
    "velk-apply names the file and the error"
check 'grep -q "Cannot write file app.conf" out' "velk's own message names the file"
check '[ "$(cat app.conf)" = "old content" ]' "the old file is as it was"
check 'no_temps .' "no temporary file is left"

fresh full
if unshare -rm true 2>/dev/null && unshare -rm sh -c 'mount -t tmpfs -o size=64k tmpfs "$1"' sh "$top/full" 2>/dev/null; then
    cp "$top/size-limit/big.txt" "$top/size-limit/main.ini" .
    # The mount lives only in the namespace: the run and the look at its results happen there.
    unshare -rm sh -c '
        cd "$1" && mkdir -p disk && mount -t tmpfs -o size=64k tmpfs disk || exit 99
        printf "old content\n" >disk/app.conf
        head -c 1000000 /dev/zero >disk/filler 2>/dev/null
        sed -i "s|^#FILE A app.conf|#FILE A disk/app.conf|" main.ini
        "$2" --state-dir "$1/state" -- -fmain.ini >out 2>err
        echo "$?" >status
        cat disk/app.conf >app.after
        ls -A disk >listing' sh "$top/full" "$apply"
    check '[ "$(cat status)" = 1 ]' "a full file system: the run stops with status 1"
    check 'grep -q "^velk-apply: cannot write .disk/app.conf.: .*No space left on device; it keeps its old content" err' \
        "a full file system: velk-apply names the file and the error"
    check '[ "$(cat app.after)" = "old content" ]' "a full file system: the old file is as it was"
    check '! grep -q velk- listing' "a full file system: no temporary file is left"
else
    echo "SKIP: no private mount namespace with a tmpfs here: the full file system is not checked"
fi

fresh read-only
mkdir ro
printf 'old content\n' >ro/app.conf
printf '#FILE A ro/app.conf\n#SEND A\n        new\n' >main.ini
ro_run=
if [ "$(id -u)" != 0 ]; then
    chmod a-w ro
    ro_run=plain
elif unshare -rm true 2>/dev/null; then
    # Root ignores directory permissions: a read-only bind mount in a private namespace instead.
    ro_run=mount
fi
case $ro_run in
    plain)
        run -- -fmain.ini
        chmod u+w ro ;;
    mount)
        unshare -rm sh -c 'cd "$1" && mount --bind ro ro && mount -o remount,bind,ro ro ro || exit 99
            "$2" --state-dir "$1/state" -- -fmain.ini >out 2>err; echo "$?" >status' sh "$top/read-only" "$apply"
        status=$(cat status) ;;
    *)
        echo "SKIP: root without a private mount namespace: the read-only directory is not checked" ;;
esac
if [ -n "$ro_run" ]; then
    check '[ "$status" = 1 ] && grep -q "Cannot send to file A" out' "a read-only directory: velk's open fails"
    check 'grep -q "^velk-apply: cannot write .ro/app.conf.: cannot make a temporary file in .ro/.: " err' \
        "a read-only directory: velk-apply names the file and the directory"
    check '[ "$(cat ro/app.conf)" = "old content" ]' "a read-only directory: the old file is as it was"
fi

echo "== a run ended by a signal"
# Waits (10 s at most) until the running #RUN has written its pid to sleep.pid, and keeps that
# process to be stopped at exit; fails when it never does.
await_sleeper() {
    local waited=0
    while [ ! -s sleep.pid ] && [ "$waited" -lt 100 ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    [ -s sleep.pid ] && sleepers+=("$(cat sleep.pid)")
}

# The run closes A, opens B and blocks in a command; the signal comes then, to the whole process
# group as Ctrl-C sends it (job control gives the run a group of its own, with SIGINT not ignored).
signal_run() {
    fresh "signal-$1"
    printf 'old a\n' >a.txt
    printf 'old b\n' >b.txt
    printf '#FILE A a.txt\n#FILE B b.txt\n#FILE C c.txt\n#SEND A C\n        new a\n#CLOSE A C\n#SEND B\n        new b\n#RUN echo $$ >sleep.pid && exec sleep 30\n' >main.ini
    set -m
    "$apply" --state-dir "$top/state-$1" -- -fmain.ini >out 2>err &
    local pid=$!
    set +m
    await_sleeper || fail "the run did not reach its #RUN"
    kill "-$1" -- "-$pid"
    wait "$pid"
    status=$?
    kill "$(cat sleep.pid)" 2>/dev/null
}
for sig in INT TERM HUP; do
    signal_run "$sig"
    check '[ "$status" -gt 128 ] && [ "$(kill -l "$status")" = "$sig" ]' "SIG$sig ends velk-apply as SIG$sig"
    check '[ "$(cat a.txt)" = "old a" ] && [ ! -e c.txt ]' \
        "SIG$sig during #RUN: the files closed before are rolled back, a new one removed again"
    check '[ "$(cat b.txt)" = "old b" ]' "SIG$sig: the file still open keeps its old content"
    check 'no_temps . && [ -z "$(ls -A "$top/state-$sig")" ]' "SIG$sig: no temporary file and no journal is left"
done
# Whether processes of the group $1 are still alive (zombies not counted), after a moment for
# the ones just killed to end.
group_alive() {
    local tries=0
    while [ "$tries" -lt 50 ]; do
        # /proc/PID/stat: "PID (NAME) STATE PPID PGRP ...", NAME may hold blanks.
        cat /proc/[0-9]*/stat 2>/dev/null | sed 's/^.*) //' |
            awk -v g="$1" '$3 == g && $1 != "Z" { found = 1 } END { exit !found }' || return 1
        sleep 0.1
        tries=$((tries + 1))
    done
    return 0
}
# A signal to velk-apply alone (as kill or a service manager sends it) ends the command that runs
# too, its whole process group (here a pipeline), before the files are rolled back.
fresh signal-alone
printf 'old a\n' >a.txt
printf '#FILE A a.txt\n#SEND A\n        new a\n#CLOSE A\n#RUN echo $$ >sleep.pid && sleep 30 | cat\n' >main.ini
"$apply" --state-dir "$top/state-alone" -- -fmain.ini >out 2>err &
pid=$!
await_sleeper
kill -TERM "$pid"
wait "$pid"
status=$?
check '[ "$(kill -l "$status")" = TERM ] && ! group_alive "$(cat sleep.pid)"' \
    "SIGTERM to velk-apply alone: the command's process group is ended as well"
check '[ "$(cat a.txt)" = "old a" ] && no_temps . && [ -z "$(ls -A "$top/state-alone")" ]' \
    "SIGTERM to velk-apply alone: the file closed before is rolled back, nothing is left"
# A command that ignores the signal is ended all the same.
printf '#FILE A a.txt\n#SEND A\n        new a\n#CLOSE A\n#RUN trap "" INT && echo $$ >sleep.pid && sleep 30\n' >main.ini
rm -f sleep.pid
set -m  # else a background job ignores SIGINT
"$apply" --state-dir "$top/state-alone" -- -fmain.ini >out 2>err &
pid=$!
set +m
await_sleeper
kill -INT "$pid"
wait "$pid"
status=$?
check '[ "$(kill -l "$status")" = INT ] && ! group_alive "$(cat sleep.pid)" && [ "$(cat a.txt)" = "old a" ]' \
    "SIGINT to velk-apply alone: a command that ignores it is ended, the file rolled back"

# SIGKILL cannot be caught: every target is whole, and the next run rolls the killed one back.
signal_run KILL
check '[ "$(cat a.txt)" = "new a" ] && [ "$(cat b.txt)" = "old b" ]' \
    "SIGKILL: each file has its old or its new content, never a part"
check 'ls "$top/state-KILL" | grep -q "^journal\."' "SIGKILL: the journal of the killed run stays"
printf '#FILE A a.txt\n#SEND A\n        new a\n' >next.ini
"$apply" --state-dir "$top/state-KILL" -n -- -fnext.ini >out 2>err
check 'grep -q "dry run: an interrupted run left the journal" err && ls "$top/state-KILL" | grep -q "^journal\."' \
    "a dry run says what the killed run left, and leaves it"
"$apply" --state-dir "$top/state-KILL" -- -fnext.ini >out 2>err
status=$?
check '[ "$status" = 0 ] && grep -q "an interrupted run was rolled back" err' "the next run rolls the killed one back first"
check '[ "$(cat a.txt)" = "new a" ] && [ "$(cat b.txt)" = "old b" ] && [ ! -e c.txt ]' \
    "after it every file has the content of the last run"
check 'no_temps . && [ -z "$(ls -A "$top/state-KILL")" ]' "and nothing of the killed run is left"

if [ "$test_failed" != 0 ]; then
    echo "apply_files: FAILED"
    exit 1
fi
echo "apply_files: OK"
