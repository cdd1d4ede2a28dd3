#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# velk-apply's promise under fault injection: a run that changes a file, keeps one, creates one
# and deletes one (with --backup and a --validate command) is made to fail at each system call
# in turn, one fault per run, with strace's fault injection; then either every file is new and
# the run said so, or every file is as before, nothing is left behind and the run failed with
# a message. Then each call is made to kill the run outright (SIGKILL), and a normal run after it
# must leave every file new and nothing of the killed run behind.
#
#   tests/apply_faults.sh <velk-apply-binary> [MAX-PER-CALL] [WORKERS]
#
# The calls are those of the run that touch files, descriptors, signals and processes, each at
# every occurrence (or the first MAX-PER-CALL of them), in WORKERS runs at once (default 4).
# Left out are the calls of the loader and the C library's start (mmap, mprotect, brk,
# rt_sigaction, prlimit64 and the like, made hundreds of times by the shells the run starts):
# they fail or kill a process before it does anything, and taking them all would make the test
# four times as long (all 51 calls: 1308 runs, none failed, when this was written). Without
# strace the test prints "SKIP: " and passes.
set -u

. "$(dirname "${BASH_SOURCE[0]}")/helper.sh"
test_args 1 3 "<velk-apply-binary> [MAX-PER-CALL] [WORKERS]" "$@"
apply=$(realpath "$1")
max_per_call=${2:-1000000}
workers=${3:-4}
if ! command -v strace >/dev/null 2>&1 || ! strace -o /dev/null true 2>/dev/null; then
    echo "SKIP: strace is missing or cannot trace here: no fault is injected"
    exit 0
fi
test_scratch velk-apply-faults
top=$scratch

# The fixture, made once; each trial copies it with its metadata.
template=$top/template
mkdir -p "$template/sub"
printf 'old changed\n' >"$template/changed.conf"
printf 'same\n' >"$template/same.conf"
printf 'old gone\n' >"$template/gone.conf"
chmod 640 "$template/changed.conf"
[ "$(id -u)" = 0 ] && chown 1000:1000 "$template/changed.conf"
setfacl -m u:12345:r "$template/changed.conf" 2>/dev/null
setfattr -n user.kept -v yes "$template/changed.conf" 2>/dev/null
touch -d '2001-02-03 04:05:06' "$template/same.conf"
cat >"$template/main.ini" <<'EOF'
#FILE C changed.conf
#FILE S same.conf
#FILE N sub/created.conf
#FILE G gone.conf
#SEND C
        new changed
#CLOSE C
#SEND S
        same
#SEND N
        new created
#DELETE G
EOF
args=(--backup --validate '*.conf=test -s %s' -- -fmain.ini)

# What a trial's files hold, with the metadata of the changed one.
signature() {
    local f
    for f in changed.conf same.conf sub/created.conf gone.conf changed.conf.~1~ gone.conf.~1~; do
        if [ -e "$f" ]; then printf '%s: %s\n' "$f" "$(cat "$f")"; else printf '%s: absent\n' "$f"; fi
    done
    stat -c 'changed.conf: %a %u %g' changed.conf 2>/dev/null
    getfacl -cp changed.conf 2>/dev/null
    getfattr -d -m '^user\.' changed.conf 2>/dev/null
    stat -c 'same.conf: %Y' same.conf
    # The file left alone keeps its inode; inodes differ between trials, so this says whether.
    [ "$(stat -c %i same.conf)" = "$same_ino" ] && echo "same.conf: same inode"
}

# Nothing of a run is left: no temporary or kept file, no journal.
leftovers() {
    ls -A . sub | grep '\.velk-'
    ls -A "$base/state" 2>/dev/null
}

# A fresh copy of the fixture in $base/trial, made the current directory.
trial() {
    rm -rf "$base/trial" "$base/state"
    cp -a "$template" "$base/trial" && cd "$base/trial" || exit 2
    old_ino=$(stat -c %i changed.conf)
    same_ino=$(stat -c %i same.conf)
}

# run_apply [STRACE-ARGUMENT...]: the run of the fixture, under strace when arguments are given.
run_apply() {
    if [ $# -gt 0 ]; then
        # A run that hangs is a failure too; the bound is far above a run's time.
        timeout -s KILL 60 env ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
            strace -f -o /dev/null "$@" "$apply" --state-dir "$base/state" "${args[@]}" >"$base/out" 2>"$base/err"
    else
        "$apply" --state-dir "$base/state" "${args[@]}" >"$base/out" 2>"$base/err"
    fi
    status=$?
}

# The signatures before and after a run without faults.
base=$top/w0
mkdir -p "$base"
trial
old=$(signature)
run_apply
[ "$status" = 0 ] || { echo "FAIL: the run without faults fails"; cat "$base/err"; exit 1; }
new=$(signature)
[ -z "$(leftovers)" ] || { echo "FAIL: the run without faults leaves files behind"; exit 1; }

# The system calls of the run, with their counts.
trial
traced -f -c -U name,calls -o "$top/counts" "$apply" --state-dir "$base/state" "${args[@]}" >/dev/null 2>&1
skipped='mmap|mprotect|munmap|brk|rt_sigaction|prlimit64|arch_prctl|set_robust_list|set_tid_address|rseq'
skipped+='|getuid|geteuid|getgid|getegid|getpid|getppid|execve|exit_group|access|sysinfo|uname|futex'
mapfile -t calls < <(awk 'NR > 2 && $1 ~ /^[a-z_0-9]+$/ && $1 != "total" { print $1 " " $2 }' "$top/counts" |
    grep -Ev "^($skipped) ")
[ "${#calls[@]}" -gt 0 ] || { echo "FAIL: no system call was counted"; exit 1; }

fail() {
    echo "FAIL: $1 (status $status)"
    sed 's/^/    /' "$base/err" | head -5
    echo x >>"$base/failures"
}

# After a run that did not end normally: a normal run must leave every file new and nothing behind.
recovered() {
    run_apply
    [ "$status" = 0 ] && [ "$(signature)" = "$new" ] && [ -z "$(leftovers)" ]
}

# worker K: the calls K, K + workers, ... of the list, in $top/wK.
worker() {
    base=$top/w$1
    mkdir -p "$base"
    : >"$base/failures" >"$base/trials" >"$base/succeeded" >"$base/rolled"
    local entry call count n sig expected what f
    for ((index = $1; index < ${#calls[@]}; index += workers)); do
        entry=${calls[index]}
        call=${entry% *}
        count=${entry#* }
        [ "$count" -gt "$max_per_call" ] && count=$max_per_call
        for ((n = 1; n <= count; n++)); do
            # One fault: the call fails.
            trial
            echo x >>"$base/trials"
            run_apply -e trace="$call" -e inject="$call:error=EIO:when=$n"
            sig=$(signature)
            what="$call fails at call $n"
            grep -q "ERROR: AddressSanitizer\|runtime error:" "$base/err" && fail "$what: a sanitizer finds a fault"
            if grep -q "LeakSanitizer has encountered a fatal error" "$base/err"; then
                # The sanitizer's own leak check cannot work once its start was made to fail.
                recovered || fail "$what: the next run does not put everything right"
            elif [ "$status" = 0 ]; then
                echo x >>"$base/succeeded"
                # Where the old file cannot be read to compare, it is replaced, and the message says so.
                if grep -q "cannot read 'same.conf' to compare it" "$base/err"; then
                    sig=$(grep -v '^same.conf: [0-9s]' <<<"$sig")
                    expected=$(grep -v '^same.conf: [0-9s]' <<<"$new")
                else
                    expected=$new
                fi
                [ "$sig" = "$expected" ] || fail "$what: the run succeeds, but not every file is new"
                [ -z "$(leftovers)" ] || fail "$what: the run succeeds, but leaves files behind"
            elif [ "$status" -lt 128 ] && ! ls "$base/state" 2>/dev/null | grep -q '^journal\.'; then
                [ "$sig" = "$old" ] || fail "$what: the run fails, but not every file is as before"
                [ "$(stat -c %i changed.conf)" = "$old_ino" ] ||
                    fail "$what: the run fails, but the changed file is another inode"
                [ -z "$(leftovers)" ] || fail "$what: the run fails, but leaves files behind"
                [ -s "$base/err" ] || grep -q 'Error at' "$base/out" || fail "$what: the run fails without a message"
                grep -q "rolled back\|keeps its old content\|is not created" "$base/err" && echo x >>"$base/rolled"
            else
                # Killed by its fault, or its rollback failed too: the journal serves the next run.
                recovered || fail "$what: the next run does not put everything right"
            fi

            # One kill: the call never returns.
            trial
            echo x >>"$base/trials"
            run_apply -e trace="$call" -e inject="$call:signal=KILL:when=$n"
            what="SIGKILL at $call call $n"
            for f in changed.conf sub/created.conf; do
                case $(cat "$f" 2>/dev/null) in
                    "" | "old changed" | "new changed" | "new created") ;;
                    *) fail "$what: $f holds a part" ;;
                esac
            done
            recovered || fail "$what: the next run does not leave every file new and nothing behind"
        done
    done
}

# The shell's notes on runs that strace kills go nowhere; the checks speak for themselves.
pids=()
for ((k = 0; k < workers; k++)); do
    worker "$k" 2>/dev/null &
    pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
trials=$(cat "$top"/w*/trials | wc -l)
failures=$(cat "$top"/w*/failures | wc -l)
succeeded=$(cat "$top"/w*/succeeded | wc -l)
rolled=$(cat "$top"/w*/rolled | wc -l)
echo "${#calls[@]} system calls, $trials runs, $failures failed;" \
    "of the faults, $succeeded left the run a success and $rolled made it roll back"
# A test in which no fault ever reached the files would prove nothing.
[ "$failures" = 0 ] && [ "$succeeded" -gt 0 ] && [ "$rolled" -gt 0 ]
