#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The nginx and sshd examples through velk-apply, checked by the programs that read them.
#
#   tests/apply_examples.sh <velk-apply-binary>
#
# 1. velk-apply writes exactly the files velk writes (examples/<name>/expected/), and a
#    second run of the same selection changes nothing.
# 2. With --validate, `nginx -t` and `sshd -t` check each new nginx.conf and sshd_config
#    before it replaces the old one: a good file is accepted, a broken one (a log directory
#    or host keys that are not there) is refused, keeps the old file and fails the run with status 3.
# A missing program is noted; when neither runs, the test prints "SKIP: ".
set -u

. "$(dirname "${BASH_SOURCE[0]}")/helper.sh"
test_args 1 1 "<velk-apply-binary>" "$@"
apply=$(test_program "$1")
examples=$(cd "$(dirname "$0")/../examples" && pwd)
test_scratch velk-apply-examples
work=$scratch
consumers=0

# apply DIR [NAME=value...] -- [velk-apply arguments...]: velk-apply in DIR with an
# environment of PATH and the pairs given; its status in $status, its output in DIR.log.
apply() {
    local dir=$1
    shift
    local vars=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        vars+=("$1")
        shift
    done
    shift
    mkdir -p "$dir"
    (cd "$dir" && exec env -i PATH="$PATH" ${vars[@]+"${vars[@]}"} "$apply" --state-dir "$work/state" "$@") >"$dir.log" 2>&1
    status=$?
}

echo "== the same files as velk"
for example in "nginx site.ini prod api" "sshd sshd.ini prod password rsa"; do
    set -- $example
    name=$1 script=$2
    shift 2
    dir=$work/expected-$name
    apply "$dir" -- -- -f"$examples/$name/$script" "$@"
    if [ "$status" != 0 ]; then
        fail "velk-apply on $name/$script with '$*' answered $status:"
        cat "$dir.log"
    elif ! diff -r "$examples/$name/expected" "$dir"; then
        fail "velk-apply on $name/$script with '$*' differs from examples/$name/expected/"
    fi
    apply "$dir" -- -- -f"$examples/$name/$script" "$@"
    if ! grep -q "velk-apply: 0 changed, 3 unchanged, 0 created, 0 deleted" "$dir.log"; then
        fail "a second run of $name/$script with '$*' changed something:"
        cat "$dir.log"
    fi
done

echo "== nginx -t"
if ! nginx=$(find_program nginx); then
    echo "note: nginx not installed; nginx -t is not run"
else
    consumers=$((consumers + 1))
    dir=$work/nginx
    early_log=()
    if "$nginx" -h 2>&1 | grep -q -- '-e filename'; then
        early_log=(-e "$work/nginx-startup.log")
    fi
    vars=(NGINX_RUNDIR="$dir" NGINX_STATEDIR="$dir" NGINX_DOCROOT="$dir" NGINX_USER="$(id -un)"
          HTTP_PORT=127.0.0.1:18080 HTTPS_PORT=127.0.0.1:18443)
    # nginx.conf is closed first and includes the others by name: on the first run they
    # are not there yet, so that run is not validated.
    apply "$dir" "${vars[@]}" NGINX_LOGDIR="$dir" -- -- -P"$dir/" -f"$examples/nginx/site.ini" dev
    [ "$status" = 0 ] || { fail "velk-apply on nginx/site.ini dev answered $status:"; cat "$dir.log"; }
    validate="*nginx.conf=$nginx -t -q -p $dir/ ${early_log[*]} -c %s"
    mkdir -p "$dir/logs"
    apply "$dir" "${vars[@]}" NGINX_LOGDIR="$dir/logs" -- --validate "$validate" -- \
        -P"$dir/" -f"$examples/nginx/site.ini" dev api
    if [ "$status" != 0 ]; then
        fail "nginx -t through --validate refused site.ini with 'dev api' ($status):"
        cat "$dir.log"
    elif ! grep -q "^error_log $dir/logs/error.log" "$dir/nginx.conf"; then
        fail "the nginx.conf that nginx -t accepted did not replace the old one"
    else
        echo "ok: nginx -t accepts the new nginx.conf, which replaces the old one"
    fi
    cp "$dir/nginx.conf" "$work/nginx.conf.before"
    # nginx -t opens the error log: a directory that is not there breaks the file.
    apply "$dir" "${vars[@]}" NGINX_LOGDIR="$dir/no-such-dir" -- --validate "$validate" -- \
        -P"$dir/" -f"$examples/nginx/site.ini" dev api
    if [ "$status" != 3 ]; then
        fail "a broken nginx.conf: velk-apply answered $status, not 3:"
        cat "$dir.log"
    elif ! cmp -s "$dir/nginx.conf" "$work/nginx.conf.before"; then
        fail "a broken nginx.conf replaced the old one"
    elif ! grep -q "^velk-apply: --validate refused '$dir/nginx.conf'" "$dir.log"; then
        fail "the refusal does not name nginx.conf:"
        cat "$dir.log"
    elif ls -A "$dir" | grep -q '\.velk-'; then
        fail "a temporary file is left after the refusal"
    else
        echo "ok: nginx -t refuses a broken nginx.conf; the old one stays"
    fi
fi

echo "== sshd -t"
sshd_command=
if ! sshd=$(find_program sshd); then
    echo "note: sshd not installed; sshd -t is not run"
elif ! keygen=$(find_program ssh-keygen); then
    echo "note: ssh-keygen not installed; sshd -t needs host keys"
elif [ -d /run/sshd ]; then
    sshd_command="$sshd -t -f %s"
else
    # sshd insists on /run/sshd, which only its service makes: give it one in a private
    # mount namespace, as tests/examples_check.sh does.
    for unshare_opts in -m -rm; do
        if unshare "$unshare_opts" sh -c 'mount -t tmpfs -o mode=0755 tmpfs /run' >/dev/null 2>&1; then
            sshd_command="unshare $unshare_opts sh -c 'mount -t tmpfs -o mode=0755 tmpfs /run && mkdir -m 0755 /run/sshd && exec \"\$0\" -t -f \"\$1\"' $sshd %s"
            break
        fi
    done
    [ -n "$sshd_command" ] || echo "note: sshd cannot run here (no /run/sshd, and no private mount namespace)"
fi
if [ -n "$sshd_command" ]; then
    consumers=$((consumers + 1))
    keys=$work/ssh-keys
    mkdir -p "$keys"
    "$keygen" -q -t ed25519 -N '' -C velk-test -f "$keys/ssh_host_ed25519_key" </dev/null >/dev/null 2>&1 ||
        fail "ssh-keygen could not make a host key"
    "$keygen" -q -t rsa -b 2048 -N '' -C velk-test -f "$keys/ssh_host_rsa_key" </dev/null >/dev/null 2>&1 ||
        fail "ssh-keygen could not make a host key"
    dir=$work/sshd
    for selection in "prod password rsa root" "dev" "bastion"; do
        # shellcheck disable=SC2086  # the selection is a list of words
        apply "$dir" SSHD_KEYDIR="$keys" -- --validate "*sshd_config=$sshd_command" -- \
            -P"$dir/" -f"$examples/sshd/sshd.ini" $selection
        if [ "$status" != 0 ]; then
            fail "sshd -t through --validate refused sshd.ini with '$selection' ($status):"
            cat "$dir.log"
        fi
    done
    [ "$test_failed" = 0 ] && echo "ok: sshd -t accepts sshd_config of 'prod password rsa root', 'dev', 'bastion'"
    cp "$dir/sshd_config" "$work/sshd_config.before"
    # A host key that is not there makes sshd -t fail.
    apply "$dir" SSHD_KEYDIR="$work/no-keys" -- --validate "*sshd_config=$sshd_command" -- \
        -P"$dir/" -f"$examples/sshd/sshd.ini" dev
    if [ "$status" != 3 ]; then
        fail "sshd_config without host keys: velk-apply answered $status, not 3:"
        cat "$dir.log"
    elif ! cmp -s "$dir/sshd_config" "$work/sshd_config.before"; then
        fail "a refused sshd_config replaced the old one"
    else
        echo "ok: sshd -t refuses an sshd_config without host keys; the old one stays"
    fi
fi

if [ "$consumers" = 0 ] && [ "$test_failed" = 0 ]; then
    echo "SKIP: neither nginx nor sshd can run here; only the files were compared with velk's"
fi
if [ "$test_failed" != 0 ]; then
    echo "apply_examples: FAILED"
    exit 1
fi
echo "apply_examples: OK"
