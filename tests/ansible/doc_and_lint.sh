#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The collection velk.velk as Ansible users meet it: built and installed with ansible-galaxy,
# documented by ansible-doc, and clean under ansible-lint, with the example playbook.
#   tests/ansible/doc_and_lint.sh
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../helper.sh"
# Ansible refuses a non-blocking stdin, and the one ctest hands on may be; none is read.
exec </dev/null
top=$(cd "$here/../.." && pwd)
test_need ansible-galaxy ansible-doc timeout
test_scratch
# Python would write its byte code beside the plugins, in the source tree.
export PYTHONDONTWRITEBYTECODE=1

# Nothing of Ansible's or ansible-lint's own outside the scratch directory, and no network.
export HOME=$scratch/home ANSIBLE_HOME=$scratch/home/.ansible XDG_CACHE_HOME=$scratch/cache
export ANSIBLE_CONFIG=$scratch/ansible.cfg ANSIBLE_LOCAL_TEMP=$scratch/local-tmp ANSIBLE_NOCOLOR=1
export ANSIBLE_GALAXY_SERVER=http://127.0.0.1:9/ ANSIBLE_GALAXY_DISABLE_GPG_VERIFY=1
mkdir -p "$HOME"
: >"$ANSIBLE_CONFIG"

echo "== ansible-galaxy builds and installs the collection"
# A copy, so that the build leaves nothing in the tree.
cp -r "$top/contrib/ansible" "$scratch/source"
if timeout 120 ansible-galaxy collection build "$scratch/source" --output-path "$scratch/dist" >"$scratch/build.log" 2>&1 &&
	timeout 120 ansible-galaxy collection install --offline "$scratch/dist"/velk-velk-*.tar.gz \
		-p "$scratch/installed" >"$scratch/install.log" 2>&1; then
	test_ok "the collection builds and installs"
else
	test_fail "ansible-galaxy could not build or install the collection:"
	cat "$scratch/build.log" "$scratch/install.log" 2>/dev/null
fi

echo "== ansible-doc shows the module's documentation"
doc=$(ANSIBLE_COLLECTIONS_PATH=$scratch/installed timeout 120 ansible-doc velk.velk.apply 2>&1)
missing=
for want in "VELK.VELK.APPLY" "check_mode" "diff_mode" "EXAMPLES:" "RETURN VALUES:" "backup_file" \
	"= script" "- selection" "- env" "- root" "- validate" "- backup" "- mode" "- owner" "- explain"; do
	grep -qF -- "$want" <<<"$doc" || missing="$missing '$want'"
done
if [ -z "$missing" ]; then test_ok "ansible-doc velk.velk.apply"; else test_fail "ansible-doc lacks$missing:"$'\n'"$doc"; fi

# The documented options are the module's: one list from ansible-doc, one from its argument_spec.
documented=$(ANSIBLE_COLLECTIONS_PATH=$scratch/installed timeout 120 ansible-doc --json velk.velk.apply |
	/usr/bin/python3 -c 'import json, sys; print(" ".join(sorted(json.load(sys.stdin)["velk.velk.apply"]["doc"]["options"])))')
accepted=$(/usr/bin/python3 - "$top/contrib/ansible/plugins/modules/apply.py" <<-'EOF'
	import ast, sys
	tree = ast.parse(open(sys.argv[1]).read())
	for node in ast.walk(tree):
	    if isinstance(node, ast.keyword) and node.arg == 'argument_spec':
	        print(' '.join(sorted(k.arg for k in node.value.keywords)))
	EOF
)
test_same "every option of the module is documented, and no other" "$accepted" "$documented"

echo "== ansible-lint passes on the collection, the example playbook and the tests' play"
if ! command -v ansible-lint >/dev/null 2>&1; then
	echo "note: ansible-lint is not installed; not run"
else
	# The playbooks name the module by its full name: lint finds it through the path.
	mkdir -p "$scratch/collections/ansible_collections/velk"
	ln -s "$top/contrib/ansible" "$scratch/collections/ansible_collections/velk/velk"
	# ansible-lint's runtime takes the parent of the path it is given, so name the
	# ansible_collections directory itself.
	for dir in contrib/ansible examples/fleet tests/ansible; do
		if (cd "$top/$dir" && ANSIBLE_COLLECTIONS_PATH=$scratch/collections/ansible_collections \
			timeout 300 ansible-lint --offline --nocolor --strict . >"$scratch/lint.log" 2>&1); then
			test_ok "ansible-lint $dir"
		else
			test_fail "ansible-lint $dir:"
			cat "$scratch/lint.log"
		fi
		if grep -q WARNING "$scratch/lint.log"; then
			test_fail "ansible-lint $dir warns:"
			cat "$scratch/lint.log"
		fi
	done
fi
test_done
