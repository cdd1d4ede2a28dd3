#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The pre-commit hook: its word list is velk's, it takes options before the files, lints only
# velk scripts and each from its own directory, and names files from where it runs. Run directly,
# and, where pre-commit is installed, through pre-commit with args: from a config.
#
#   test_hook.sh <velk-lint> <velk> <source-root>
set -u
. "$(dirname "${BASH_SOURCE[0]}")/../../tests/helper.sh"
lint=$(realpath "$1") velk=$(realpath "$2") root=$(realpath "$3")
hook=$root/contrib/pre-commit/velk-lint-hook
test_scratch
tmp=$scratch
mkdir -p "$tmp/bin"
[[ -x $lint ]] || { echo "FAIL: no velk-lint at $1"; exit 1; }
ln -s "$lint" "$tmp/bin/velk-lint"
export PATH="$tmp/bin:$PATH"

# The hook's special words are those velk lists.
want=$("$velk" -H 2>&1 | sed -n 's/^#\([A-Z]*\) .*/\1/p' | tr '\n' '|')
got=$(sed -n "s/^words='\(.*\)'$/\1/p" "$hook")
[[ "$got|" == "$want" ]] && test_ok "the special words are velk's" || test_fail "hook words '$got', velk's '$want'"

# A consumer: a script that includes a sibling, a broken script, and an .ini that is no script.
repo=$tmp/repo
mkdir -p "$repo/conf" "$repo/bad"
printf '#SOURCE LIB lib.ini\n#INCLUD LIB\n' >"$repo/conf/main.ini"
printf '#SWITCH !X\n#if x\n#endif\n' >"$repo/conf/lib.ini"
printf '#FILE OUT out.txt\n#SEND OUT\n#ENDIF\n        a=%%NOPE%%\n' >"$repo/bad/x.ini"
printf '[tox]\nenvlist = py3\n#not a directive\n' >"$repo/tox.ini"
files=(conf/main.ini conf/lib.ini bad/x.ini tox.ini)

out=$(cd "$repo" && "$hook" --severity=error "${files[@]}" 2>&1)
rc=$?
expected='bad/x.ini:3:1: error: #ENDIF with no open #IF; velk stops with "Spurious #ENDIF detected" [VL202]
bad/x.ini:4:11: warning: %NOPE% is answered by no built-in name, macro, file tag or switch and expands to nothing; an environment variable might answer it when the script runs (--env=inherit lets this one answer) [VL101]'
if [[ $rc == 1 && $out == "$expected" ]]; then
	test_ok "options first, velk scripts only, each from its directory"
else
	test_fail "the hook printed (status $rc):"$'\n'"$out"
fi
out=$(cd "$repo" && "$hook" --format=json -- conf/main.ini 2>&1)
[[ $? == 0 && $out == "[]" ]] && test_ok "a json run is left as it is" || test_fail "json run: $out"

if ! command -v pre-commit >/dev/null 2>&1 || ! command -v git >/dev/null 2>&1; then
	echo "SKIP: pre-commit or git is not installed; the hook was run directly only"
	test_done
fi
# The hook repository: this tree's hook files, committed so that a config can name a revision.
hooks=$tmp/hooks
mkdir -p "$hooks/contrib/pre-commit"
cp "$root/.pre-commit-hooks.yaml" "$hooks/"
cp "$hook" "$hooks/contrib/pre-commit/"
export GIT_CONFIG_GLOBAL=$tmp/gitconfig GIT_CONFIG_NOSYSTEM=1 PRE_COMMIT_HOME=$tmp/cache HOME=$tmp
git config --global user.email hook@example.invalid
git config --global user.name hook
git config --global init.defaultBranch main
(cd "$hooks" && git init -q && git add -A && git commit -qm hooks) || { test_fail "cannot make the hook repository"; exit 1; }
rev=$(cd "$hooks" && git rev-parse HEAD)
cat >"$repo/.pre-commit-config.yaml" <<CONFIG
repos:
  - repo: $hooks
    rev: $rev
    hooks:
      - id: velk-lint
        args: [--severity=error]
CONFIG
(cd "$repo" && git init -q && git add -A) || { test_fail "cannot make the consumer repository"; exit 1; }
out=$(cd "$repo" && pre-commit run --all-files 2>&1)
rc=$?
if [[ $rc == 1 && $out == *"$expected"* && $out != *tox.ini* && $out != *conf/* ]]; then
	test_ok "pre-commit with args: [--severity=error]"
else
	test_fail "pre-commit printed (status $rc):"$'\n'"$out"
fi
printf '#FILE OUT out.txt\n#SEND OUT\n        fixed\n' >"$repo/bad/x.ini"
out=$(cd "$repo" && git add -A && pre-commit run --all-files 2>&1)
[[ $? == 0 ]] && test_ok "pre-commit passes once the script is fixed" || test_fail "after the fix:"$'\n'"$out"
test_done
