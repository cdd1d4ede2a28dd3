#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# examples/fleet as its README runs it: three loopback hosts, each with a real nginx started or
# reloaded by the handler, nginx -t as the validator, and one host whose new file nginx refuses.
#   tests/ansible/fleet_example.sh VELK-APPLY
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../helper.sh"
# Ansible refuses a non-blocking stdin, and the one ctest hands on may be; none is read.
exec </dev/null
top=$(cd "$here/../.." && pwd)
velk_apply=$(realpath "$1")
python=/usr/bin/python3
test_need ansible-playbook nginx timeout
[ -x "$python" ] || { echo "SKIP: $python (the hosts' interpreter) is not installed"; exit 0; }
test_scratch
# Python would write its byte code beside the plugins, in the source tree.
export PYTHONDONTWRITEBYTECODE=1
hosts=(web1 web2 web3)
# Stops every nginx the handler started, and waits (a few seconds at most) for each to end
# before its directory is removed.
stop_nginx() {
	local h pids=() pid alive _
	for h in "${hosts[@]}"; do
		[ -s "$scratch/fleet/$h/nginx.pid" ] && pids+=("$(cat "$scratch/fleet/$h/nginx.pid")")
	done
	[ ${#pids[@]} = 0 ] && return
	kill "${pids[@]}" 2>/dev/null
	for _ in $(seq 50); do
		alive=
		for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
		[ -n "$alive" ] || return
		sleep 0.1
	done
}
trap 'stop_nginx; rm -rf "$scratch"' EXIT

export HOME=$scratch/home ANSIBLE_HOME=$scratch/home/.ansible
export ANSIBLE_CONFIG=$scratch/ansible.cfg ANSIBLE_LOCAL_TEMP=$scratch/local-tmp
export ANSIBLE_REMOTE_TEMP=$scratch/remote-tmp ANSIBLE_RETRY_FILES_ENABLED=0
export ANSIBLE_COLLECTIONS_PATH=$scratch/collections ANSIBLE_PYTHON_INTERPRETER=$python
export ANSIBLE_CALLBACK_PLUGINS=$here/callback ANSIBLE_CALLBACKS_ENABLED=fleet_results
export ANSIBLE_FORKS=3 ANSIBLE_NOCOLOR=1
PATH=$(dirname "$velk_apply"):$PATH
export PATH
mkdir -p "$HOME" "$scratch/collections/ansible_collections/velk"
: >"$ANSIBLE_CONFIG"
ln -s "$top/contrib/ansible" "$scratch/collections/ansible_collections/velk/velk"

# The example as it is, beside the nginx script it names, with ports that are free here.
mkdir -p "$scratch/examples"
cp -r "$top/examples/fleet" "$top/examples/nginx" "$scratch/examples/"
example=$scratch/examples/fleet
declare -A port
for h in "${hosts[@]}"; do
	port[$h]=$("$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
	sed -i "s/^nginx_http_port: .*/nginx_http_port: ${port[$h]}/" "$example/host_vars/$h.yml"
done

play() { # NAME
	FLEET_RESULTS=$scratch/$1.json timeout 300 ansible-playbook -i "$example/inventory.yml" \
		-e "fleet_base=$scratch/fleet" "$example/site.yml" >"$scratch/$1.log" 2>&1
	status=$?
	[ -s "$scratch/$1.json" ] || { test_fail "the play '$1' gave no results (status $status):"; cat "$scratch/$1.log"; test_done; }
}
result() { "$python" "$here/results.py" "$scratch/$1.json" result "$2" "$3" "$4"; }
write_task="Write nginx.conf, mime.types and site.conf"
reload_task="Reload nginx"
# In the play NAME, HOST's files were written and the handler reloaded its nginx (changed), or
# neither (unchanged).
host_was() { # NAME HOST changed|unchanged
	if [ "$3" = changed ]; then
		test_same "$2 changed" true "$(result "$1" "$2" "$write_task" changed)"
		test_same "the handler ran on $2" true "$(result "$1" "$2" "$reload_task" changed)"
	else
		test_same "$2 unchanged" false "$(result "$1" "$2" "$write_task" changed)"
		test_same "no handler on $2" null "$(result "$1" "$2" "$reload_task" changed)"
	fi
}
# What the host's nginx answers on its status page (DEV has one), or nothing.
status_page() {
	"$python" -c 'import sys, urllib.request; print(urllib.request.urlopen(sys.argv[1], timeout=10).read().decode().split("\n")[0])' \
		"http://127.0.0.1:${port[$1]}/nginx-status" 2>/dev/null
}

echo "== the first rollout: files written, nginx started by the handler"
play first
test_same "the play succeeds" 0 "$status"
for h in "${hosts[@]}"; do
	host_was first "$h" changed
	case $(status_page "$h") in
	"Active connections"*) test_ok "$h's nginx serves its status page" ;;
	*) test_fail "$h's nginx does not answer on port ${port[$h]}:"; cat "$scratch/fleet/$h/error.log" 2>/dev/null ;;
	esac
done
if grep -q "gzip on;" "$scratch/fleet/web3/nginx.conf" && ! grep -q "gzip on;" "$scratch/fleet/web1/nginx.conf"; then
	test_ok "each host has its own selection"
else
	test_fail "web1 and web3 do not differ in gzip"
fi

echo "== the second rollout: nothing changes, no reload"
play second
test_same "the play succeeds" 0 "$status"
for h in "${hosts[@]}"; do host_was second "$h" unchanged; done

echo "== nginx -t refuses web2's new nginx.conf; web1 goes on"
cp -r "$scratch/fleet/web2" "$scratch/web2-before"
# A typo in a host's variables, which velk's %NGINX_WORKERS% takes from the environment.
cat >>"$example/host_vars/web2.yml" <<EOF
nginx_env:
  NGINX_RUNDIR: "{{ nginx_dir }}"
  NGINX_LOGDIR: "{{ nginx_dir }}"
  NGINX_STATEDIR: "{{ nginx_dir }}"
  NGINX_DOCROOT: "{{ nginx_dir }}"
  NGINX_HTTP_PORT: "127.0.0.1:{{ nginx_http_port }}"
  NGINX_WORKERS: many
EOF
sed -i 's/^velk_selection: .*/velk_selection: [dev, api]/' "$example/host_vars/web1.yml"
play third
test_same "the play fails (a host failed)" 2 "$status"
test_same "web2 failed" "web2 1" "$("$python" "$here/results.py" "$scratch/third.json" stats | awk '$1 == "web2" { print $1, $4 }')"
# nginx -t adds to its own error log; velk's three files must be as they were.
if diff -r -x error.log "$scratch/web2-before" "$scratch/fleet/web2" >/dev/null; then
	test_ok "web2's files are all old"
else
	test_fail "web2's files changed:"$'\n'"$(diff -r -x error.log "$scratch/web2-before" "$scratch/fleet/web2")"
fi
msg=$(result third web2 "$write_task" msg)
case $msg in
*"velk-apply: --validate refused '$scratch/fleet/web2/nginx.conf'"*'worker_processes'*'directive invalid value'*"velk-apply: $scratch/fleet/web2/nginx.conf:4 <- site.ini(85)"*)
	test_ok "the failure has nginx's complaint and the script line" ;;
*) test_fail "the failure's message: $msg" ;;
esac
host_was third web1 changed
if grep -q "location /api/" "$scratch/fleet/web1/site.conf"; then
	test_ok "web1 has the /api/ proxy"
else
	test_fail "web1's site.conf lacks the /api/ proxy"
fi
host_was third web3 unchanged
test_done
