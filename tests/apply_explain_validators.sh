#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# velk-apply --explain with the real validators users give --validate: nginx -t and visudo -c
# each refuse a new file, and the line they name is followed by the script line behind it.
# Usage: apply_explain_validators.sh VELK_APPLY. A validator that is not installed is skipped.
. "$(dirname "${BASH_SOURCE[0]}")/helper.sh"
apply=$1
test_scratch
cd "$scratch" || exit 1

if command -v nginx >/dev/null 2>&1; then
    mkdir -p nginx/logs
    cat >nginx.ini <<'INI'
#SWITCH !TLS
#FILE NG nginx/nginx.conf
#SEND NG
        error_log stderr;;
        pid nginx.pid;;
        events {}
#IF !TLS
        no_such_directive on;;
#ENDIF
INI
    early=()
    nginx -h 2>&1 | grep -q -- '-e filename' && early=(-e "$scratch/nginx/logs/startup.log")
    "$apply" --state-dir="$scratch/state" --explain --validate="*.conf=nginx -t -q -p $scratch/nginx/ ${early[*]} -c $scratch/%s" \
        -- -fnginx.ini >/dev/null 2>err.txt
    test_same "nginx -t: refused" 3 "$?"
    test_same "nginx -t: its line explained" "velk-apply: nginx/nginx.conf:4 <- nginx.ini(8) !TLS" \
        "$(grep '^velk-apply: nginx/nginx.conf:' err.txt)"
else
    echo "SKIP: nginx is not installed: nginx -t is not checked"
fi

if command -v visudo >/dev/null 2>&1; then
    cat >sudo.ini <<'INI'
#FILE SU sudoers
#SEND SU
        root ALL=(ALL) ALL
        this is not sudoers
INI
    "$apply" --state-dir="$scratch/state" --explain --validate="sudoers=visudo -c -f %s" -- -fsudo.ini >/dev/null 2>err.txt
    test_same "visudo -c: refused" 3 "$?"
    test_same "visudo -c: its line explained" "velk-apply: sudoers:2 <- sudo.ini(4)" \
        "$(grep '^velk-apply: sudoers:' err.txt)"
else
    echo "SKIP: visudo is not installed: visudo -c is not checked"
fi

test_done
