#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The collection velk.velk in real plays: three local hosts and one reached by SSH on the loopback,
# each with its own selection and root. Check mode with diff mode, a run, a second run, a refusal
# on one host, handlers.
#   tests/ansible/fleet.sh VELK VELK-APPLY
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../helper.sh"
# Ansible refuses a non-blocking stdin, and the one ctest hands on may be; none is read.
exec </dev/null
velk=$(realpath "$1") velk_apply=$(realpath "$2")
python=/usr/bin/python3
test_need ansible-playbook timeout
[ -x "$python" ] || { echo "SKIP: $python (the hosts' interpreter) is not installed"; exit 0; }
test_scratch
# Python would write its byte code beside the plugins, in the source tree.
export PYTHONDONTWRITEBYTECODE=1
sshd_pid=
# sshd is a child of this script: it ends before its directory goes.
trap '[ -z "$sshd_pid" ] || { kill "$sshd_pid"; wait "$sshd_pid"; } 2>/dev/null; rm -rf "$scratch"' EXIT

# Ansible keeps everything of its own below the scratch directory: no ~/.ansible, no retry files.
export HOME=$scratch/home ANSIBLE_HOME=$scratch/home/.ansible
export ANSIBLE_CONFIG=$scratch/ansible.cfg ANSIBLE_LOCAL_TEMP=$scratch/local-tmp
export ANSIBLE_REMOTE_TEMP=$scratch/remote-tmp ANSIBLE_RETRY_FILES_ENABLED=0
export ANSIBLE_COLLECTIONS_PATH=$scratch/collections
# Results as JSON, from a callback of the tests' own (Debian's ansible-core ships no json one).
export ANSIBLE_CALLBACK_PLUGINS=$here/callback ANSIBLE_CALLBACKS_ENABLED=fleet_results
export ANSIBLE_SSH_CONTROL_PATH_DIR=$scratch/cp ANSIBLE_SSH_ARGS="-o ControlMaster=no"
export ANSIBLE_FORKS=4 ANSIBLE_NOCOLOR=1 ANSIBLE_DEPRECATION_WARNINGS=0
mkdir -p "$HOME" "$scratch/collections/ansible_collections/velk"
: >"$ANSIBLE_CONFIG"
ln -s "$here/../../contrib/ansible" "$scratch/collections/ansible_collections/velk/velk"

fixture=$here/fixture
inventory=$scratch/inventory
mkdir -p "$inventory/host_vars"
hosts=(web1 db1 edge1)

# One host over SSH: Debian's sshd on 127.0.0.1, with a port and keys made here. It insists on
# /run/sshd, which only its service makes; where that is missing, it gets one in a private mount
# namespace, as tests/examples_check.sh does.
start_sshd() {
	local sshd=/usr/sbin/sshd dir=$scratch/ssh port prefix=() _
	[ -x "$sshd" ] || { echo "note: the SSH host is left out: sshd is not installed"; return 1; }
	command -v ssh >/dev/null || { echo "note: the SSH host is left out: ssh is not installed"; return 1; }
	if [ ! -d /run/sshd ]; then
		if unshare -m sh -c 'mount -t tmpfs -o mode=0755 tmpfs /run' >/dev/null 2>&1; then
			prefix=(unshare -m sh -c 'mount -t tmpfs -o mode=0755 tmpfs /run && mkdir -m 0755 /run/sshd && exec "$@"' sh)
		else
			echo "note: the SSH host is left out: sshd cannot run here (no /run/sshd, and no private mount namespace)"
			return 1
		fi
	fi
	mkdir -p "$dir" && chmod 700 "$dir"
	ssh-keygen -q -t ed25519 -N '' -f "$dir/host_key" && ssh-keygen -q -t ed25519 -N '' -f "$dir/client_key" || return 1
	cp "$dir/client_key.pub" "$dir/authorized_keys"
	port=$("$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
	cat >"$dir/sshd_config" <<-EOF
	ListenAddress 127.0.0.1:$port
	HostKey $dir/host_key
	PidFile $dir/sshd.pid
	AuthorizedKeysFile $dir/authorized_keys
	AllowUsers $(id -un)
	PermitRootLogin prohibit-password
	PasswordAuthentication no
	KbdInteractiveAuthentication no
	UsePAM no
	StrictModes no
	Subsystem sftp /usr/lib/openssh/sftp-server
	LogLevel ERROR
	EOF
	"${prefix[@]}" "$sshd" -D -e -f "$dir/sshd_config" 2>"$dir/sshd.log" &
	sshd_pid=$!
	ssh_args="-F /dev/null -o UserKnownHostsFile=$dir/known_hosts -o StrictHostKeyChecking=no -o IdentitiesOnly=yes -o BatchMode=yes"
	for _ in $(seq 50); do
		# shellcheck disable=SC2086
		timeout 10 ssh $ssh_args -i "$dir/client_key" -p "$port" "$(id -un)@127.0.0.1" true 2>/dev/null && break
		kill -0 "$sshd_pid" 2>/dev/null || break
		sleep 0.2
	done
	# shellcheck disable=SC2086
	if ! timeout 10 ssh $ssh_args -i "$dir/client_key" -p "$port" "$(id -un)@127.0.0.1" true 2>"$dir/ssh.log"; then
		echo "note: the SSH host is left out: no login to sshd on 127.0.0.1:$port"
		cat "$dir/sshd.log" "$dir/ssh.log"
		return 1
	fi
	ssh_port=$port ssh_key=$dir/client_key
}

{
	echo "[fleet]"
	for h in "${hosts[@]}"; do echo "$h ansible_connection=local"; done
	if start_sshd; then
		hosts+=(ssh1)
		echo "ssh1 ansible_connection=ssh ansible_host=127.0.0.1 ansible_port=$ssh_port ansible_user=$(id -un)" \
			"ansible_ssh_private_key_file=$ssh_key ansible_ssh_common_args='$ssh_args'"
	fi
	echo "[fleet:vars]"
	echo "ansible_python_interpreter=$python"
	echo "velk_apply_program=$velk_apply"
	echo "velk_script=$fixture/app.ini"
} >"$inventory/hosts.ini"

# Each host's selection, role and root (a root of its own, empty at first).
host_vars() { # HOST ROLE SELECTION-AS-JSON
	mkdir -p "$scratch/root-$1"
	printf 'velk_root: %s\nvelk_role: %s\nvelk_selection: %s\n' "$scratch/root-$1" "$2" "$3" \
		>"$inventory/host_vars/$1.yml"
}
host_vars web1 web '["web"]'
host_vars db1 db '["db"]'
host_vars edge1 edge '["web", "db"]'
host_vars ssh1 ssh '[]'
selection_of() { # HOST: as words for velk
	"$python" -c 'import sys, yaml; print(" ".join(yaml.safe_load(open(sys.argv[1]))["velk_selection"]))' \
		"$inventory/host_vars/$1.yml"
}
role_of() { sed -n 's/^velk_role: //p' "$inventory/host_vars/$1.yml"; }

# What velk itself writes for a host's selection, role and release, in DIR.
velk_output() { # DIR HOST RELEASE
	rm -rf "$1" && mkdir -p "$1/etc" && cp -r "$fixture/." "$1/"
	# shellcheck disable=SC2046
	(cd "$1" && env -i PATH="$PATH" APP_ROLE="$(role_of "$2")" APP_RELEASE="$3" \
		"$velk" -fapp.ini $(selection_of "$2") >/dev/null) || test_fail "velk for $2 failed"
}

# The same files, byte for byte, in the host's root as velk wrote them.
same_as_velk() { # HOST RELEASE WHAT
	local host=$1 f bad=
	velk_output "$scratch/velk-$host" "$host" "$2"
	for f in etc/motd etc/app.conf etc/role.conf; do
		cmp -s "$scratch/velk-$host/$f" "$scratch/root-$host/$f" || bad="$bad $f"
	done
	if [ -z "$bad" ]; then test_ok "$3: $host's files are velk's own"; else test_fail "$3: $host's$bad differ from velk's"; fi
}

play() { # NAME RUN-ID [ansible-playbook arguments]
	local name=$1 run=$2
	shift 2
	FLEET_RESULTS=$scratch/$name.json timeout 300 ansible-playbook -i "$inventory/hosts.ini" \
		-e "velk_run=$run" "$@" "$here/play.yml" >"$scratch/$name.log" 2>&1
	status=$?
	# Without results the rest of the test would only repeat the failure.
	if [ ! -s "$scratch/$name.json" ]; then
		test_fail "the play '$name' gave no results (status $status):"
		cat "$scratch/$name.log"
		test_done
	fi
}
stats() { "$python" "$here/results.py" "$scratch/$1.json" stats; }
stat_of() { stats "$1" | awk -v h="$2" -v k="$3" '$1 == h { print $k }'; } # NAME HOST FIELD(2 ok .. 5 unreachable)
result() { "$python" "$here/results.py" "$scratch/$1.json" result "$2" "Apply the host's selection" "$3"; }
reloads() { [ -f "$scratch/root-$1.reloads" ] && wc -l <"$scratch/root-$1.reloads" || echo 0; }
tree() { (cd "$scratch" && find root-* | sort && cat root-*/etc/* 2>/dev/null | md5sum); }

task="Apply the host's selection"
echo "== hosts: ${hosts[*]}"

echo "== check mode with diff mode"
before=$(tree)
play check 0 --check --diff -e velk_explain=true
[ "$status" = 0 ] || { test_fail "the check run answered $status"; cat "$scratch/check.log"; }
for h in "${hosts[@]}"; do
	test_same "check mode: $h reports a change" true "$(result check "$h" changed)"
	velk_output "$scratch/velk-$h" "$h" 1
	test_same "diff mode: $h's diffs hold velk's files" $'etc/motd ok\netc/app.conf ok\netc/role.conf ok' \
		"$("$python" "$here/results.py" "$scratch/check.json" diffs "$h" "$task" "$scratch/velk-$h")"
done
test_same "check mode wrote nothing" "$before" "$(tree)"
# web1's etc/app.conf: line 2 is "listen = 8080", written by line 21 of app.ini under WEB.
test_same "explain: the script line behind a line" '{"condition": "WEB", "line": 2, "source": "app.ini", "source_line": 21}' \
	"$("$python" -c 'import json, sys; print(json.dumps(json.loads(sys.argv[1])[1]["explain"][1], sort_keys=True))' \
		"$(result check web1 files)")"

echo "== a run applies every host's selection"
play apply 1
[ "$status" = 0 ] || { test_fail "the run answered $status"; cat "$scratch/apply.log"; }
for h in "${hosts[@]}"; do
	test_same "$h changed" true "$(result apply "$h" changed)"
	same_as_velk "$h" 1 "the run"
	test_same "the handler ran on $h" 1 "$(reloads "$h")"
	test_same "mode: $h's etc/role.conf" 600 "$(stat -c %a "$scratch/root-$h/etc/role.conf")"
done

test_same "the script, its source and its data file were sent" '["app.ini", "lib/common.ini", "banner.txt"]' \
	"$(result apply web1 sent)"

echo "== a second run changes nothing"
play again 2 --diff
[ "$status" = 0 ] || { test_fail "the second run answered $status"; cat "$scratch/again.log"; }
test_same "no host changed" "" "$(stats again | awk '$3 != 0')"
test_same "without explain, no line map" null \
	"$("$python" -c 'import json, sys; print(json.dumps(json.loads(sys.argv[1])[1].get("explain")))' "$(result again web1 files)")"
for h in "${hosts[@]}"; do
	test_same "no handler ran on $h" 1 "$(reloads "$h")"
	test_same "no diff for $h" null "$(result again "$h" diff)"
done

echo "== a validator refuses db1's file: db1 stays all old, the others apply"
cp -r "$scratch/root-db1" "$scratch/db1-before"
host_vars db1 db '["db", "unsafe"]'
play refused 3 --diff -e velk_release=2
test_same "the play fails (a host failed)" 2 "$status"
test_same "db1 failed" 1 "$(stat_of refused db1 4)"
if diff -r "$scratch/db1-before" "$scratch/root-db1" >/dev/null; then
	test_ok "every file of db1 is old, and no temporary file is left"
else
	test_fail "db1's root changed:"$'\n'"$(diff -r "$scratch/db1-before" "$scratch/root-db1")"
fi
msg=$(result refused db1 msg)
case $msg in
*"velk-apply: --validate refused 'etc/app.conf'"*"etc/app.conf:3 <- app.ini(23) UNSAFE"*)
	test_ok "the failure has velk-apply's message and the script line" ;;
*) test_fail "the failure's message: $msg" ;;
esac
test_same "no handler ran on db1" 1 "$(reloads db1)"
for h in "${hosts[@]}"; do
	[ "$h" = db1 ] && continue
	test_same "$h changed" true "$(result refused "$h" changed)"
	same_as_velk "$h" 2 "release 2"
	test_same "diff mode while applying: $h's one diff" "etc/motd ok" \
		"$("$python" "$here/results.py" "$scratch/refused.json" diffs "$h" "$task" "$scratch/velk-$h")"
	test_same "the handler ran on $h" 2 "$(reloads "$h")"
done
# Only the banner's release line changed on web1: one backup, returned as file modules return it.
backup=$(result refused web1 backup_file)
test_same "web1's backup_file" "\"$scratch/root-web1/etc/motd.~1~\"" "$backup"
velk_output "$scratch/velk-web1-old" web1 1
if cmp -s "$scratch/velk-web1-old/etc/motd" "$scratch/root-web1/etc/motd.~1~"; then
	test_ok "the backup holds web1's old motd"
else
	test_fail "the backup does not hold web1's old motd"
fi

echo "== handlers run only on the hosts whose files changed"
host_vars db1 db '["db"]'
play handlers 4 -e velk_release=2
[ "$status" = 0 ] || { test_fail "the run answered $status"; cat "$scratch/handlers.log"; }
for h in "${hosts[@]}"; do
	want=false
	[ "$h" = db1 ] && want=true
	test_same "$h changed: $want" "$want" "$(result handlers "$h" changed)"
done
same_as_velk db1 2 "db1 after the fix"
test_same "the handler ran on db1" 2 "$(reloads db1)"
for h in "${hosts[@]}"; do
	[ "$h" = db1 ] && continue
	test_same "no handler on $h" 2 "$(reloads "$h")"
done

echo "== tasks refused before anything is sent, each with its reason"
# One row per case: the module's arguments, then what the message says.
while IFS='|' read -r args want; do
	# shellcheck disable=SC2086
	FLEET_RESULTS=$scratch/adhoc.json timeout 120 ansible web1 -i "$inventory/hosts.ini" -m velk.velk.apply \
		-a "velk_apply=$velk_apply $args" >"$scratch/adhoc.log" 2>&1
	status=$?
	if [ "$status" != 0 ] && grep -qF "$want" "$scratch/adhoc.log"; then
		test_ok "refused: $want"
	else
		test_fail "'$args' (status $status) does not say '$want':"
		cat "$scratch/adhoc.log"
	fi
done <<EOF
script=$fixture/app.ini controller_velk_apply=$velk_apply|output file 'etc/motd' has a relative name
script=$fixture/no-such.ini root=$scratch/root-web1 controller_velk_apply=$velk_apply|no-such.ini
script=$fixture/app.ini root=$scratch/root-web1 controller_velk_apply=$scratch/no-velk-apply|cannot run $scratch/no-velk-apply on the controller
script=$fixture/app.ini root=$scratch/root-web1 controller_velk_apply=no-velk-apply|no-velk-apply is not installed on the controller
script=$fixture/app.ini root=$scratch/root-web1 colour=blue|Invalid options for velk.velk.apply: colour
EOF

if leftover=$(find "$ANSIBLE_REMOTE_TEMP" "$ANSIBLE_LOCAL_TEMP" -mindepth 1 2>/dev/null | head -3) && [ -n "$leftover" ]; then
	test_fail "temporary files of the plays are left: $leftover"
else
	test_ok "the plays left no temporary files"
fi
test_done
