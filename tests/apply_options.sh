#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# velk-apply's options where a golden case cannot look: modes and owners that --mode and
# --owner set (an owner other than the caller needs root), inodes kept or replaced, the
# directories --parents made and removes again after a failed run, and the --format=json
# document read by a JSON parser while commands of the run write to standard output.
#
#   tests/apply_options.sh <velk-apply-binary>
#
# A check this machine cannot make prints "SKIP: " and is no failure. Exit status 1 when any
# check failed.
set -u

. "$(dirname "${BASH_SOURCE[0]}")/helper.sh"
test_args 1 1 "<velk-apply-binary>" "$@"
apply=$(test_program "$1")
test_scratch velk-apply-options
top=$scratch
# A failed check shows velk-apply's messages.
check_details=err

echo "== --mode on a file whose content stays"
fresh mode
printf '        same\n' >main.ini.body
printf '#FILE F app.conf\n#SEND F\n' | cat - main.ini.body >main.ini
printf 'same\n' >app.conf
chmod 0644 app.conf
run --mode 'app.conf=0600' -- -fmain.ini
check '[ $status = 0 ] && [ "$(stat -c %a app.conf)" = 600 ] && [ "$(cat app.conf)" = same ]' \
    "--mode sets the mode of a file whose content is unchanged"
check 'grep -q "^velk-apply: 1 changed, 0 unchanged" err' "a mode change counts as a change"
inode=$(stat -c %i app.conf)
run --mode 'app.conf=0600' -- -fmain.ini
check '[ $status = 0 ] && [ "$(stat -c %i app.conf)" = "$inode" ] && grep -q "0 changed, 1 unchanged" err' \
    "a file that has the mode already is left alone, same inode"
run --mode 'new*=0640' -- -fmain.ini
check '[ "$(stat -c %a app.conf)" = 600 ]' "a --mode whose glob does not match keeps the old mode"

echo "== --owner"
fresh owner
printf '#FILE F app.conf\n#SEND F\n        new\n' >main.ini
printf 'old\n' >app.conf
if [ "$(id -u)" != 0 ] || ! getent passwd nobody >/dev/null; then
    echo "SKIP: --owner to another user needs root and a user 'nobody'"
else
    group=$(id -gn nobody)
    run --owner "*.conf=nobody:$group" --mode '*.conf=0640' -- -fmain.ini
    check '[ $status = 0 ] && [ "$(stat -c %U:%G:%a app.conf)" = "nobody:$group:640" ]' \
        "--owner and --mode give the new file that owner, group and mode"
    run --owner '*.conf=:root' -- -fmain.ini
    check '[ $status = 0 ] && [ "$(stat -c %U:%G app.conf)" = "nobody:root" ]' \
        "--owner :GROUP changes the group only"
    # A caller who may not give files away: the error names the file and the reason, the old file stays.
    fresh owner-refused
    chmod 0777 .
    printf '#FILE F app.conf\n#SEND F\n        new\n' >main.ini
    printf 'old\n' >app.conf
    chown nobody app.conf
    if command -v setpriv >/dev/null; then
        setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups "$apply" --state-dir state --owner '*=root' \
            -- -fmain.ini >out 2>err
        status=$?
        check '[ $status = 1 ] && [ "$(cat app.conf)" = old ] && grep -q "cannot give it the mode or owner" err' \
            "a refused --owner is an error that keeps the old file"
        check '! ls -A | grep -q "\.velk-"' "and leaves no temporary file"
    else
        echo "SKIP: setpriv is missing"
    fi
fi

echo "== --parents after a failed run"
fresh parents
printf '#FILE F a/b/new.txt\n#SEND F\n        new\n#ERROR stop\n' >main.ini
run --parents -- -fmain.ini
check '[ $status = 1 ] && [ ! -e a ]' "the directories --parents made are removed again when the run fails"
printf '#FILE F a/b/new.txt\n#SEND F\n        new\n' >main.ini
mkdir -p a
run --parents -- -fmain.ini
check '[ $status = 0 ] && [ "$(cat a/b/new.txt)" = new ]' "--parents makes what is missing below a directory that exists"

echo "== the options inside the transaction"
# --mode on a file whose content stays, then an error: the old inode and mode come back.
fresh txn-mode
printf 'same\n' >app.conf
chmod 0644 app.conf
inode=$(stat -c %i app.conf)
printf '#FILE F app.conf\n#SEND F\n        same\n#CLOSE F\n#ERROR stop\n' >main.ini
run --mode '*.conf=0600' -- -fmain.ini
check '[ $status = 1 ] && [ "$(stat -c %a:%i app.conf)" = "644:$inode" ] && grep -q "1 rolled back" err' \
    "--mode is rolled back with the file when the run fails"
# A file closed in directories --parents made, then an error: file and directories go.
fresh txn-parents
printf '#FILE F a/b/new.txt\n#SEND F\n        new\n#CLOSE F\n#ERROR stop\n' >main.ini
run --parents -- -fmain.ini
check '[ $status = 1 ] && [ ! -e a ]' "a closed file and the directories --parents made for it are removed on rollback"
# A signal during the run: the directories --parents made go with the rollback.
printf '#FILE F a/b/new.txt\n#SEND F\n        new\n#CLOSE F\n#RUN echo $$ >sleep.pid && exec sleep 30\n' >main.ini
"$apply" --state-dir "$top/state" --parents -- -fmain.ini >out 2>err &
pid=$!
waited=0
while [ ! -s sleep.pid ] && [ "$waited" -lt 100 ]; do sleep 0.1; waited=$((waited + 1)); done
kill -TERM "$pid"
wait "$pid"
status=$?
[ -s sleep.pid ] && kill "$(cat sleep.pid)" 2>/dev/null
check '[ $status = 143 ] && [ ! -e a ]' "SIGTERM: the file and the directories --parents made for it are removed"
# --root: a killed run's journal names the placed file, and the next run puts it back.
fresh txn-root
mkdir -p tree/etc
printf 'old\n' >tree/etc/app.conf
printf '#FILE F /etc/app.conf\n#SEND F\n        new\n#CLOSE F\n#RUN kill -KILL $PPID\n' >main.ini
run --root "$PWD/tree" -- -fmain.ini
check '[ $status = 137 ] && [ "$(cat tree/etc/app.conf)" = new ] && ls "$top/state" | grep -q "^journal\."' \
    "--root: a killed run leaves its new file and its journal"
printf '#FILE F /etc/other.conf\n#SEND F\n        other\n' >next.ini
run --root "$PWD/tree" -- -fnext.ini
check '[ $status = 0 ] && [ "$(cat tree/etc/app.conf)" = old ] && [ "$(ls -A tree/etc)" = "$(printf "app.conf\nother.conf")" ]' \
    "--root: the next run rolls the placed file back and leaves no temporary file"
# --root: the lock is on the placed directory, so a second run there is refused meanwhile.
printf '#FILE F /etc/app.conf\n#SEND F\n        first\n#CLOSE F\n#RUN echo $$ >sleep.pid && exec sleep 30\n' >first.ini
"$apply" --state-dir "$top/state" --root "$PWD/tree" -- -ffirst.ini >first.out 2>first.err &
first=$!
waited=0
while [ ! -s sleep.pid ] && [ "$waited" -lt 100 ]; do sleep 0.1; waited=$((waited + 1)); done
printf '#FILE F etc/app.conf\n#SEND F\n        second\n' >second.ini
( cd tree && "$apply" --state-dir "$top/state" -- -f../second.ini >../out 2>../err )
status=$?
check '[ $status != 0 ] && grep -q "another velk-apply run is writing in" err && [ "$(cat tree/etc/app.conf)" = first ]' \
    "--root: a run on the real path of a placed directory is refused while the first holds its lock"
[ -s sleep.pid ] && kill "$(cat sleep.pid)" 2>/dev/null
wait "$first"
check '[ "$(cat tree/etc/app.conf)" = first ]' "--root: the first run ends as it would alone"

echo "== --format=json"
fresh json
printf '#FILE F app.conf\n#SEND F\n        new\n#RUN echo from a command\n' >main.ini
run --format=json --diff -- -fmain.ini
if command -v python3 >/dev/null; then
    check 'python3 -c "
import json, sys
d = json.load(open(\"out\"))
assert d[\"changed\"] and d[\"summary\"][\"created\"] == 1, d
assert d[\"files\"][0][\"diff\"][\"after\"] == \"new\\n\", d
assert \"from a command\" in d[\"output\"], d
"' "standard output is one JSON document; a command's output is in it, not before it"
else
    echo "SKIP: python3 is missing"
fi

test_done
