#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# velk-apply gives no privilege away and keeps what it promises when a run goes wrong: links and
# files planted by another user in a sticky directory, owners and set-ID bits, ACLs and extended
# attributes, backups, --validate's placeholders and patterns, two runs at once, a run that
# changes nothing, and read errors in the script (plain velk too).
#
#   tests/apply_safety.sh <velk-apply-binary> <velk-binary>
#
# Checks that need root (another user's files) or strace print "SKIP: " without them.
set -u

. "$(dirname "${BASH_SOURCE[0]}")/helper.sh"
test_args 2 2 "<velk-apply-binary> <velk-binary>" "$@"
apply=$(realpath "$1")
velk=$(realpath "$2")
test_scratch velk-apply-safety
top=$scratch
chmod 755 "$top"
state=$top/state
root=0
[ "$(id -u)" = 0 ] && root=1
have_strace=0
command -v strace >/dev/null 2>&1 && strace -o /dev/null true 2>/dev/null && have_strace=1

echo "== links and files of another user in a sticky directory"
if [ "$root" = 1 ]; then
    fresh sticky
    mkdir -m 1777 shared
    mkdir -m 700 private
    printf 'secret\n' >private/victim
    ln -s ../private/victim shared/app.conf
    chown -h 12345:12345 shared/app.conf
    printf '#FILE A shared/app.conf\n#SEND A\n        owned\n' >main.ini
    run -- -fmain.ini
    check '[ "$status" != 0 ] && [ "$(cat private/victim)" = secret ]' \
        "a link of another user is not followed (the file it leads to is untouched)"
    check 'grep -q "refusing to write .shared/app.conf.: it is a symbolic link of user 12345 in the sticky directory" err' \
        "the refusal names the link, its owner and the directory"
    ln -s ../private shared/dir
    chown -h 12345:12345 shared/dir
    printf '#FILE A shared/dir/victim\n#SEND A\n        owned\n' >through.ini
    run -- -fthrough.ini
    check '[ "$status" != 0 ] && [ "$(cat private/victim)" = secret ] && grep -q "symbolic link of user 12345" err' \
        "nor is a directory on the way that is a link of another user"
    rm shared/app.conf
    printf 'planted\n' >shared/app.conf
    chown 12345:12345 shared/app.conf
    chmod 666 shared/app.conf
    run -- -fmain.ini
    check '[ "$status" != 0 ] && [ "$(cat shared/app.conf)" = planted ]' \
        "a file planted by another user does not receive root's output"
    rm shared/app.conf
    ln -s ../private/mine shared/own.conf
    printf '#FILE A shared/own.conf\n#SEND A\n        mine\n' >own.ini
    run -- -fown.ini
    check '[ "$status" = 0 ] && [ "$(cat private/mine)" = mine ]' "a link of the caller's own is followed"
    # Made by another program between the open and the close: the owner is the one found at the open.
    printf '#FILE A shared/late.conf\n#SEND A\n        late\n#RUN printf planted >shared/late.conf && chown 12345 shared/late.conf\n' >late.ini
    run -- -flate.ini
    check '[ "$status" != 0 ] && [ "$(cat shared/late.conf)" = planted ] && grep -q "another program changed it during the run" err' \
        "a file made by another program during the run is not written over"
    check 'no_temps shared' "no temporary file is left in the sticky directory"
else
    echo "SKIP: not root: files of another user cannot be made"
fi

echo "== owners, set-ID bits and backups"
if [ "$root" = 1 ]; then
    fresh owners
    printf 'old\n' >tool
    chown 1000:1000 tool
    chmod 6755 tool
    printf '#FILE T tool\n#SEND T\n        new\n' >main.ini
    run -- -fmain.ini
    check '[ "$(stat -c "%a %u %g" tool)" = "6755 1000 1000" ]' "root keeps the owner and the set-ID bits"
    # Another user may replace the file in a directory it can write, but cannot keep its owner.
    fresh not-owner
    chown 12345 .
    printf 'old\n' >tool
    chmod 4755 tool
    printf '#FILE T tool\n#SEND T\n        new\n' >main.ini
    chmod 644 main.ini
    # Every directory above this one must let another user through (a private TMPDIR does not).
    setpriv --reuid=12345 --regid=12345 --clear-groups test -x "$apply" -a -w . ||
        echo "note: user 12345 cannot reach $apply or $PWD: the check below fails for that reason"
    setpriv --reuid=12345 --regid=12345 --clear-groups "$apply" --state-dir "$top/not-owner/state" -- -fmain.ini >out 2>err
    status=$?
    check '[ "$status" = 0 ] && [ "$(stat -c "%a %u" tool)" = "755 12345" ] && grep -q "note: .tool.: it now belongs to 12345" err' \
        "the owner that cannot be kept takes the set-ID bits with it, and a note says so"
    # The link limit reached: the backup is a copy, and a copy is no set-ID program.
    if [ "$have_strace" = 1 ]; then
        fresh backup-copy
        printf 'old\n' >tool
        chown 1000:1000 tool
        chmod 4755 tool
        printf '#FILE T tool\n#SEND T\n        new\n' >main.ini
        traced -f -o /dev/null -e trace=link -e inject=link:error=EMLINK:when=1 \
            "$apply" --state-dir "$state" --backup -- -fmain.ini >out 2>err
        status=$?
        check '[ "$status" = 0 ] && [ "$(stat -c "%a %u" tool.~1~)" = "755 1000" ] && [ "$(cat tool.~1~)" = old ]' \
            "a backup copied where the link fails has the old owner and no set-ID bit"
    else
        echo "SKIP: no strace: the backup copy is not checked"
    fi
else
    echo "SKIP: not root: owners cannot be given away"
fi

echo "== ACLs and extended attributes"
fresh metadata
printf 'old\n' >app.conf
chmod 640 app.conf
if setfacl -m u:12345:rw,u:12346:--- app.conf 2>/dev/null && setfattr -n user.origin -v kept app.conf 2>/dev/null; then
    [ "$root" = 1 ] && setfattr -n security.velktest -v label app.conf
    acl_before=$(getfacl -cp app.conf)
    attrs_before=$(getfattr -d -m '^(user|security)\.' app.conf 2>/dev/null)
    ino_before=$(stat -c %i app.conf)
    printf '#FILE A app.conf\n#SEND A\n        new\n' >main.ini
    run -- -fmain.ini
    check '[ "$status" = 0 ] && [ "$(cat app.conf)" = new ] && [ "$(stat -c %i app.conf)" != "$ino_before" ]' \
        "the file is replaced"
    check '[ "$(getfacl -cp app.conf)" = "$acl_before" ] && [ "$(stat -c %a app.conf)" = 660 ]' \
        "its ACL comes along whole: the mask, and the entry that denies"
    check '[ "$(getfattr -d -m "^(user|security)\." app.conf 2>/dev/null)" = "$attrs_before" ]' \
        "its extended attributes come along (user.*, and security.* for root)"
else
    echo "SKIP: no ACLs or user extended attributes on this file system"
fi

echo "== --validate"
fresh validate
printf 'old\n' >'$(touch PWNED).conf'
printf '#FILE A $(touch PWNED).conf\n#SEND A\n        new\n' >main.ini
run --validate '*=test -s "%s"' -- -fmain.ini
check '[ "$status" = 2 ] && grep -q "%s is inside quotes" err && [ "$(cat "\$(touch PWNED).conf")" = old ]' \
    "a %s inside quotes is refused before the run"
run --validate '*=test -s %s && echo checking %t' -- -fmain.ini
check '[ "$status" = 0 ] && [ ! -e PWNED ] && [ "$(cat "\$(touch PWNED).conf")" = new ]' \
    "%s and %t unquoted are quoted for the shell: the name runs nothing"
printf 'old\n' >'$(touch PWNED).conf'
run --validate '*=echo checking %t; test -e %s && false' -- -fmain.ini
check '[ "$status" = 3 ] && grep -q "^checking \$(touch PWNED).conf$" err && [ ! -e PWNED ]' "%t gives the target's name"
printf 'old\n' >sudoers
printf '#FILE A sudoers\n#SEND A\n        new\n' >typo.ini
run --validate '*/sudoer.d/*=false %s' -- -ftypo.ini
check '[ "$status" = 2 ] && [ "$(cat sudoers)" = old ] && grep -q "matches none of the run.s output files" err' \
    "a pattern that matches no output file is an error, and nothing is applied"
printf '#FILE A backup.service\n#SEND A\n        [Unit]\n' >unit.ini
run --validate '*.service=case %s in *.service) ;; *) exit 1 ;; esac' -- -funit.ini
check '[ "$status" = 0 ] && [ -e backup.service ]' "the file validated keeps the target's suffix"
check 'no_temps .' "no temporary file is left"

echo "== backups"
fresh backups
printf 'old\n' >app.conf
printf 'planted\n' >'app.conf.~18446744073709551615~'
printf '#FILE A app.conf\n#SEND A\n        new\n' >main.ini
run --backup -- -fmain.ini
check '[ "$status" != 0 ] && [ "$(cat app.conf)" = old ] && [ ! -e app.conf.~0~ ] && grep -q "backup numbers are used up" err' \
    "a backup number with none above it is an error, not a wrap to ~0~"

echo "== two runs at once"
fresh lock
printf 'old\n' >a.conf
printf '#FILE A a.conf\n#SEND A\n        first\n#CLOSE A\n#RUN echo $$ >sleep.pid && exec sleep 30\n' >first.ini
printf '#FILE A a.conf\n#SEND A\n        second\n' >second.ini
"$apply" --state-dir "$state" -- -ffirst.ini >first.out 2>first.err &
first=$!
waited=0
while [ ! -s sleep.pid ] && [ "$waited" -lt 100 ]; do sleep 0.1; waited=$((waited + 1)); done
[ -s sleep.pid ] && sleepers+=("$(cat sleep.pid)")
run -- -fsecond.ini
check '[ "$status" != 0 ] && grep -q "another velk-apply run is writing in" err && [ "$(cat a.conf)" = first ]' \
    "a second run on the same files is refused while the first runs"
kill "$(cat sleep.pid)" 2>/dev/null
wait "$first"
check '[ "$(cat a.conf)" = first ]' "the first run ends as it would alone"

echo "== a run that changes nothing writes nothing"
fresh quiet
printf 'same\n' >a.conf
printf '#FILE A a.conf\n#SEND A\n        same\n' >main.ini
if [ "$have_strace" = 1 ]; then
    traced -f -o trace -e trace=fsync,fdatasync,rename,renameat,renameat2,link,linkat,unlink,unlinkat,mkdir,mkdirat \
        "$apply" --state-dir "$state-quiet" -- -fmain.ini >out 2>err
    status=$?
    check '[ "$status" = 0 ] && ! grep -qE "^[0-9]+ +(fsync|fdatasync|rename|link|unlink|mkdir)" trace' \
        "no fsync, no rename, no link, no removal"
    check '[ ! -e "$state-quiet" ]' "no state directory and no journal"
    # A read error while comparing: the file is replaced, and the message says why.
    traced -f -o /dev/null -P a.conf -e trace=read -e inject=read:error=EIO:when=1 \
        "$apply" --state-dir "$state" -- -fmain.ini >out 2>err
    check 'grep -q "cannot read .a.conf. to compare it: Input/output error; it is replaced" err' \
        "a read error in the compare is reported"
else
    echo "SKIP: no strace: the system calls are not checked"
fi

echo "== a read error in the script or a source"
fresh read-error
for i in $(seq 100); do echo "        line $i"; done >inc.ini
printf '#FILE O out.conf\n#SOURCE INC inc.ini\n#SEND O\n#INCLUD INC\n        end\n' >main.ini
if [ "$have_strace" = 1 ]; then
    for source in main.ini inc.ini; do
        traced -f -o /dev/null -P "$source" -e trace=read -e inject=read:error=EIO:when=1 "$velk" -fmain.ini >out 2>&1
        status=$?
        check '[ "$status" = 1 ] && grep -q "^Error at $source(0): Cannot read file $source$" out' \
            "velk: a read error in $source is a located error naming it"
        rm -f out.conf
        traced -f -o /dev/null -P "$source" -e trace=read -e inject=read:error=EIO:when=1 \
            "$apply" --state-dir "$state" -- -fmain.ini >out 2>err
        status=$?
        check '[ "$status" = 1 ] && [ ! -e out.conf ]' "velk-apply: a read error in $source writes nothing"
    done
else
    echo "SKIP: no strace: read errors are not injected"
fi

if [ "$test_failed" != 0 ]; then
    echo "apply_safety: FAILED"
    exit 1
fi
echo "apply_safety: OK"
