#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the master scripts under examples/ with the velk binary given.
#
#   tests/examples_check.sh <velk-binary>
#
# 1. Every macro of an example starts with the example's prefix (NGINX_,
#    SSHD_, BACKUP_, WORKSTATION_): %NAME% looks at the environment first,
#    and a macro called like a common variable (USER, LOG_LEVEL) would take
#    the caller's value without a word.
# 2. For one fixed selection each, the files that a script writes must be
#    byte for byte the committed files under examples/<name>/expected/
#    (examples/workstation.expected/ for the bundled workstation.ini), once
#    in a clean environment and once in the caller's.
# 3. For several selections each, the files written must pass the check of the
#    program that reads them, where that program is installed:
#      nginx -t / nginx -T          examples/nginx/site.ini
#      sshd -t / sshd -T, ssh -G    examples/sshd/sshd.ini
#      systemd-analyze verify, sh   examples/systemd/units.ini
#    A missing program prints "SKIP: <program> not installed" and is no failure.
#
# velk runs in a temporary directory, in the caller's environment without the
# variables that the examples read on purpose (their prefixes above and the
# VELK... built-in names), plus those that a check sets; the comparison runs
# under env -i as well. Exit status 1 when any check failed.
set -u

. "$(dirname "${BASH_SOURCE[0]}")/helper.sh"
test_args 1 1 "<velk-binary>" "$@"
velk=$(test_program "$1")
if [ ! -x "$velk" ]; then
    echo "not an executable: $1"
    exit 2
fi
examples=$(cd "$(dirname "$0")/../examples" && pwd)
test_scratch velk-examples
work=$scratch

fail() {
    test_fail "$@"
    section_failed=1
}

# The prefixes of the variables that the examples read on purpose.
knobs='NGINX_|SSHD_|BACKUP_|WORKSTATION_|VELK'

# The caller's environment without those variables: env arguments.
caller_env=()
while IFS= read -r name; do
    if [[ $name =~ ^($knobs) ]]; then
        caller_env+=(-u "$name")
    fi
done < <(compgen -e)
# Which environment generate uses: "caller" or "clean" (env -i and PATH).
environment=caller

# generate DIR SCRIPT [NAME=value...] -- [velk arguments...]
# Runs velk in the new directory DIR with -fSCRIPT, the arguments given and
# the environment chosen by $environment, plus the NAME=value pairs. Its
# console output goes to DIR.log, beside DIR, so that DIR holds the generated
# files only.
generate() {
    local dir=$1 script=$2
    shift 2
    local vars=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        vars+=("$1")
        shift
    done
    shift
    local base=("${caller_env[@]}")
    [ "$environment" = clean ] && base=(-i PATH="$PATH")
    mkdir -p "$dir"
    if ! (cd "$dir" && exec env ${base[@]+"${base[@]}"} ${vars[@]+"${vars[@]}"} \
            "$velk" -f"$script" "$@") >"$dir.log" 2>&1; then
        fail "velk -f$script $* stopped:"
        cat "$dir.log"
        return 1
    fi
}

# expect_output EXPECTED SCRIPT [selection...]
# The files that SCRIPT (relative to examples/) writes for the selection,
# without a path prefix, are exactly those of the directory EXPECTED
# (relative to examples/), with the same contents. The script runs as a copy
# beside its output, so that %VELKSOURCE% is its bare name.
expect_output() {
    local expected=$1 script=$2
    shift 2
    local dir=$work/expected-$environment-${expected//\//-}
    mkdir -p "$dir"
    cp "$examples/$script" "$dir/"
    generate "$dir" "${script##*/}" -- "$@" || return
    rm "$dir/${script##*/}"
    if ! diff -r "$examples/$expected" "$dir"; then
        fail "examples/$script with '$*' in the $environment environment differs from examples/$expected/"
    fi
}

# has_line FILE LINE DESCRIPTION: FILE holds LINE as a whole line.
has_line() {
    if ! grep -qxF -- "$2" "$1"; then
        fail "$3: no line '$2' in:"
        cat "$1"
    fi
}

echo "== macro names"
for pair in nginx/site.ini:NGINX_ sshd/sshd.ini:SSHD_ systemd/units.ini:BACKUP_ \
        workstation.ini:WORKSTATION_; do
    script=${pair%%:*} prefix=${pair#*:}
    while read -r word name _; do
        case ${name^^} in
            "$prefix"*) ;;
            *) fail "$script: macro $name does not start with $prefix" ;;
        esac
    done < <(grep -iE '^#(DEFINE|REDEF)[[:space:]]' "$examples/$script")
done

echo "== expected output"
for environment in caller clean; do
    expect_output workstation.expected workstation.ini office
    expect_output nginx/expected nginx/site.ini prod api
    expect_output sshd/expected sshd/sshd.ini prod password rsa
    expect_output systemd/expected systemd/units.ini
    backup=$work/expected-$environment-systemd-expected/velk-backup
    if [ -e "$backup" ] && [ ! -x "$backup" ]; then
        fail "units.ini: #RUN chmod did not make velk-backup executable"
    fi
done
environment=caller

echo "== nginx"
section_failed=0
if ! nginx=$(find_program nginx); then
    echo "SKIP: nginx not installed"
else
    selections=("dev" "dev api !gzip")
    certs=$work/nginx-certs
    if openssl=$(find_program openssl); then
        mkdir -p "$certs"
        if "$openssl" req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
                -keyout "$certs/site.key" -out "$certs/site.crt" -days 2 \
                -subj /CN=localhost >"$certs.log" 2>&1; then
            selections+=("prod api" "dev tls")
        else
            fail "openssl could not make a test certificate:"
            cat "$certs.log"
        fi
    else
        echo "SKIP: openssl not installed (the TLS selections of site.ini are not checked)"
    fi
    # -e (nginx 1.19.5 on) keeps the log of the start-up itself out of /var/log.
    early_log=()
    if "$nginx" -h 2>&1 | grep -q -- '-e filename'; then
        early_log=(-e "$work/nginx-startup.log")
    fi
    n=0
    for selection in "${selections[@]}"; do
        n=$((n + 1))
        dir=$work/nginx-$n
        # shellcheck disable=SC2086  # the selection is a list of words
        # nginx -t binds the ports: loopback ports that any user may bind.
        generate "$dir" "$examples/nginx/site.ini" \
            NGINX_RUNDIR="$dir" NGINX_LOGDIR="$dir" NGINX_STATEDIR="$dir" \
            NGINX_CERTDIR="$certs" NGINX_DOCROOT="$dir" NGINX_USER="$(id -un)" \
            NGINX_HTTP_PORT=127.0.0.1:18080 NGINX_HTTPS_PORT=127.0.0.1:18443 \
            -- -P"$dir/" $selection || continue
        if ! "$nginx" -t -p "$dir/" ${early_log[@]+"${early_log[@]}"} -c "$dir/nginx.conf" \
                >"$dir.check" 2>&1; then
            fail "nginx -t rejects site.ini with '$selection':"
            cat "$dir.check"
            continue
        fi
        # A warning is a fault of the generated file too, except the one an
        # ordinary user gets for the user directive.
        if grep -F '[warn]' "$dir.check" | grep -vF '"user" directive makes sense only if'; then
            fail "nginx -t warns about site.ini with '$selection'"
        fi
        # nginx -T prints the configuration as nginx read it, included files
        # too: the includes by file tag must have found mime.types and site.conf.
        "$nginx" -T -p "$dir/" ${early_log[@]+"${early_log[@]}"} -c "$dir/nginx.conf" \
            >"$dir.dump" 2>&1
        what="nginx -T, site.ini with '$selection'"
        has_line "$dir.dump" "    listen 127.0.0.1:18080;" "$what"
        has_line "$dir.dump" "    application/json          json;" "$what"
        case " $selection " in
            *" dev "*)
                has_line "$dir.dump" "error_log $dir/error.log info;" "$what"
                has_line "$dir.dump" "    location = /nginx-status {" "$what" ;;
            *)
                has_line "$dir.dump" "error_log $dir/error.log warn;" "$what"
                has_line "$dir.dump" "user $(id -un);" "$what" ;;
        esac
        case " $selection " in
            *" prod "*|*" tls "*)
                has_line "$dir.dump" "    listen 127.0.0.1:18443 ssl;" "$what"
                has_line "$dir.dump" "    ssl_certificate $certs/site.crt;" "$what" ;;
        esac
        case " $selection " in
            *" api "*)
                has_line "$dir.dump" "        proxy_pass http://app;" "$what" ;;
        esac
    done
    if [ "$section_failed" = 0 ]; then
        echo "nginx -t accepts site.ini with: $(printf "'%s' " "${selections[@]}")"
    fi
fi

echo "== sshd"
section_failed=0
sshd_ok=0
if ! sshd=$(find_program sshd); then
    echo "SKIP: sshd not installed"
elif ! keygen=$(find_program ssh-keygen); then
    echo "SKIP: ssh-keygen not installed (sshd -t needs host keys)"
elif [ -d /run/sshd ]; then
    sshd_ok=1
    run_sshd() { "$sshd" "$@"; }
else
    # sshd insists on its privilege separation directory /run/sshd, which only
    # the service creates: give it one in a private mount namespace, for an
    # ordinary user inside a user namespace of its own.
    for unshare_opts in -m -rm; do
        if unshare "$unshare_opts" sh -c 'mount -t tmpfs -o mode=0755 tmpfs /run' >/dev/null 2>&1; then
            sshd_ok=1
            break
        fi
    done
    if [ "$sshd_ok" = 1 ]; then
        run_sshd() {
            unshare "$unshare_opts" sh -c \
                'mount -t tmpfs -o mode=0755 tmpfs /run && mkdir -m 0755 /run/sshd && exec "$@"' \
                sh "$sshd" "$@"
        }
    else
        echo "SKIP: sshd cannot run here (no /run/sshd, and no private mount namespace to make one in)"
    fi
fi
if [ "$sshd_ok" = 1 ]; then
    keys=$work/ssh-keys
    mkdir -p "$keys"
    if ! { "$keygen" -q -t ed25519 -N '' -C velk-test -f "$keys/ssh_host_ed25519_key" &&
           "$keygen" -q -t rsa -b 2048 -N '' -C velk-test -f "$keys/ssh_host_rsa_key"; } \
            </dev/null >"$keys.log" 2>&1; then
        fail "ssh-keygen could not make host keys:"
        cat "$keys.log"
    fi
    ssh=$(find_program ssh) || { ssh=; echo "SKIP: ssh not installed (ssh_client.conf is not checked)"; }
    n=0
    for selection in "prod password rsa root" "dev" "bastion"; do
        n=$((n + 1))
        dir=$work/sshd-$n
        # shellcheck disable=SC2086
        generate "$dir" "$examples/sshd/sshd.ini" SSHD_DIR="$dir" SSHD_KEYDIR="$keys" -- -P"$dir/" $selection || continue
        what="sshd.ini with '$selection'"
        if ! run_sshd -t -f "$dir/sshd_config" >"$dir.check" 2>&1; then
            fail "sshd -t rejects $what:"
            cat "$dir.check"
            continue
        fi
        # sshd -T prints the settings in effect, -C for a given connection.
        run_sshd -T -f "$dir/sshd_config" >"$dir.T" 2>&1
        has_line "$dir.T" "banner $dir/issue.net" "sshd -T, $what"
        has_line "$dir.T" "hostkey $keys/ssh_host_ed25519_key" "sshd -T, $what"
        case $selection in
            prod*)
                has_line "$dir.T" "port 22" "sshd -T, $what"
                has_line "$dir.T" "hostkey $keys/ssh_host_rsa_key" "sshd -T, $what"
                has_line "$dir.T" "permitrootlogin without-password" "sshd -T, $what"
                has_line "$dir.T" "passwordauthentication no" "sshd -T, $what"
                has_line "$dir.T" "subsystem sftp /usr/lib/openssh/sftp-server" "sshd -T, $what"
                run_sshd -T -C user=alice,host=pc.lan,addr=192.168.7.7 -f "$dir/sshd_config" >"$dir.lan" 2>&1
                has_line "$dir.lan" "passwordauthentication yes" "sshd -T from the LAN, $what"
                ;;
            dev)
                has_line "$dir.T" "port 2222" "sshd -T, $what"
                has_line "$dir.T" "passwordauthentication yes" "sshd -T, $what"
                has_line "$dir.T" "x11forwarding yes" "sshd -T, $what"
                has_line "$dir.T" "loglevel VERBOSE" "sshd -T, $what"
                ;;
            bastion)
                has_line "$dir.T" "allowtcpforwarding yes" "sshd -T, $what"
                if grep -q '^subsystem ' "$dir.T"; then
                    fail "sshd -T, $what: a bastion offers no SFTP"
                fi
                ;;
        esac
        if [ -n "$ssh" ]; then
            # ssh -G parses the client file and prints what it would use.
            if ! "$ssh" -G -F "$dir/ssh_client.conf" shell </dev/null >"$dir.G" 2>&1; then
                fail "ssh -G rejects the ssh_client.conf of $what:"
                cat "$dir.G"
            else
                case $selection in
                    dev) port=2222 ;;
                    *)   port=22 ;;
                esac
                has_line "$dir.G" "port $port" "ssh -G, $what"
                has_line "$dir.G" "hostname shell.example.org" "ssh -G, $what"
            fi
            if [ "$selection" = bastion ]; then
                "$ssh" -G -F "$dir/ssh_client.conf" db.internal </dev/null >"$dir.G2" 2>&1
                has_line "$dir.G2" "proxyjump shell" "ssh -G for a host behind the bastion"
            fi
        fi
    done
    if [ "$section_failed" = 0 ]; then
        echo "sshd -t accepts sshd.ini with: 'prod password rsa root' 'dev' 'bastion'"
    fi
fi

echo "== systemd"
section_failed=0
if ! analyze=$(find_program systemd-analyze); then
    echo "SKIP: systemd-analyze not installed"
else
    # A unit that is surely right first: where that does not verify, the
    # tool cannot work here (a container without what it needs).
    probe=$work/probe
    mkdir -p "$probe"
    printf '[Unit]\nDescription=probe\n\n[Service]\nType=oneshot\nExecStart=/bin/true\n' \
        >"$probe/velk-probe.service"
    if ! "$analyze" verify --man=no "$probe/velk-probe.service" >"$probe.log" 2>&1 ||
            [ -s "$probe.log" ]; then
        echo "SKIP: systemd-analyze verify does not work here: $(head -n 1 "$probe.log")"
        analyze=
    fi
fi
n=0
for selection in "server" "workstation" "server !compress !harden hourly"; do
    n=$((n + 1))
    dir=$work/systemd-$n
    data=$work/systemd-data-$n
    mkdir -p "$data/docs"
    echo "some text" >"$data/docs/note.txt"
    # shellcheck disable=SC2086
    generate "$dir" "$examples/systemd/units.ini" BACKUP_BINDIR="$dir" \
        BACKUP_DIR="$dir/archives" BACKUP_PATHS="docs" -- -P"$dir/" $selection || continue
    what="units.ini with '$selection'"
    if [ -n "${analyze:-}" ]; then
        # verify warns about a bad setting and goes on; any word of it about
        # these units is a failure.
        if ! "$analyze" verify --man=no "$dir/velk-backup.service" "$dir/velk-backup.timer" \
                >"$dir.check" 2>&1 || grep -q 'velk-backup' "$dir.check"; then
            fail "systemd-analyze verify rejects $what:"
            cat "$dir.check"
        fi
    fi
    # The backup script itself: sh must run it and tar must read its archive.
    if ! (cd "$data" && "$dir/velk-backup") >"$dir.run" 2>&1; then
        fail "velk-backup of $what failed:"
        cat "$dir.run"
        continue
    fi
    archive=$(sed -n 's/^wrote //p' "$dir.run")
    case " $selection " in
        *" !compress "*) tar_list=(tar -tf) suffix=.tar ;;
        *)               tar_list=(tar -tzf) suffix=.tar.gz ;;
    esac
    case $archive in
        "$dir"/archives/backup-*"$suffix") ;;
        *) fail "velk-backup of $what wrote '$archive', not $dir/archives/backup-...$suffix" ;;
    esac
    if ! "${tar_list[@]}" "$archive" 2>&1 | grep -qxF docs/note.txt; then
        fail "the archive of velk-backup of $what does not hold docs/note.txt"
    fi
done
if [ -n "${analyze:-}" ] && [ "$section_failed" = 0 ]; then
    echo "systemd-analyze verify accepts units.ini with: 'server' 'workstation' 'server !compress !harden hourly'"
fi

if [ "$test_failed" != 0 ]; then
    echo "examples_check: FAILED"
    exit 1
fi
echo "examples_check: OK"
