#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The CI set-ups of examples/ci/ run here as their CI would run them: the YAML is read (with
# python3-yaml), each job of GitLab's `parallel:` and of GitHub's matrix gets what that CI gives
# it (GitLab's variables; GitHub's expressions filled in), its commands run in a copy of the tree
# against a snapshot made first, and the jobs together check every selection of the fleet once.
#   tests/matrix_ci_examples.sh <velk-matrix>
set -u
. "$(dirname "${BASH_SOURCE[0]}")/helper.sh"
matrix=$(test_program "$1")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if ! command -v python3 > /dev/null || ! python3 -c 'import yaml' 2> /dev/null; then
	echo "SKIP: python3-yaml not installed; the CI examples' YAML cannot be read"
	exit 0
fi
test_scratch velk-matrix-ci
tmp=$scratch
test_unset_ci_shards

# A job's shell script per job instance: jobs/CI.K.sh.
python3 - "$here/examples/ci" "$tmp/jobs" <<'PY' || { echo "FAIL: the CI examples' YAML"; exit 1; }
import os, re, sys, yaml
src, out = sys.argv[1], sys.argv[2]
os.makedirs(out)
def write(name, env, commands):
    with open(os.path.join(out, name + ".sh"), "w") as f:
        f.write("set -e\n")
        for key, value in env.items():
            f.write("export %s=%s\n" % (key, value))
        for command in commands:
            f.write(command + "\n")
# GitLab: each job with `parallel: N` runs N times with CI_NODE_INDEX 1..N.
gitlab = yaml.safe_load(open(os.path.join(src, ".gitlab-ci.yml")))
jobs = {name: job for name, job in gitlab.items() if isinstance(job, dict) and "script" in job}
assert jobs, "no GitLab job"
for name, job in jobs.items():
    total = int(job.get("parallel", 1))
    assert total > 1, "GitLab job %s does not run in parallel" % name
    for k in range(1, total + 1):
        write("gitlab.%d" % k, {"CI_NODE_INDEX": k, "CI_NODE_TOTAL": total},
              job.get("before_script", []) + job["script"])
# GitHub Actions: each value of the matrix is a job; its `run` steps get their expressions.
github = yaml.safe_load(open(os.path.join(src, "github-workflow.yml")))
for name, job in github["jobs"].items():
    shards = job["strategy"]["matrix"]["shard"]
    for index, shard in enumerate(shards):
        values = {"matrix.shard": str(shard), "strategy.job-index": str(index),
                  "strategy.job-total": str(len(shards))}
        commands = []
        for step in job["steps"]:
            if "run" not in step or "if" in step:
                continue
            command = re.sub(r"\$\{\{\s*([^}]*?)\s*\}\}", lambda m: values[m.group(1)], step["run"])
            commands.append(command)
        write("github.%d" % (index + 1), {}, commands)
PY

mkdir -p "$tmp/tree/examples" && cp -r "$here/examples/ci" "$here/examples/nginx" "$tmp/tree/examples/" || exit 1
cd "$tmp/tree" || exit 1
rm -rf examples/ci/snapshot
PATH="$(dirname "$matrix"):$PATH"
export PATH
fleet=$(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' -e 's/[[:space:]].*//' examples/ci/fleet.txt | sort)
# The snapshot as the README makes it.
velk-matrix --selections=examples/ci/fleet.txt --update=examples/ci/snapshot examples/nginx/site.ini > update.txt ||
	fail "snapshot update: $(cat update.txt)"
rows() { sed -n '/^SELECTION /,/^$/p' "$1" | sed '1d;/^$/d;s/ .*//'; }
for ci in gitlab github; do
	: > ran.txt
	jobs=0
	for job in "$tmp/jobs/$ci".*.sh; do
		bash "$job" > report.txt 2> err.txt || fail "$ci job $(basename "$job"): exit $?: $(cat err.txt)"
		rows report.txt >> ran.txt
		jobs=$((jobs + 1))
	done
	if [[ $(sort ran.txt) == "$fleet" ]]; then
		ok "$ci: its $jobs jobs check every selection of the fleet once"
	else
		fail "$ci: jobs checked $(sort ran.txt | tr '\n' ' '), the fleet is $(echo $fleet)"
	fi
done
# A job that did not get its shard fails rather than checking everything.
sed '/^export CI_NODE_INDEX=/d' "$tmp/jobs/gitlab.1.sh" > unset.sh
bash unset.sh > report.txt 2> err.txt
status=$?
[[ $status == 2 ]] && grep -q "CI_NODE_INDEX is not set" err.txt && ok "a GitLab job without its index fails" ||
	fail "job without CI_NODE_INDEX: exit $status: $(cat err.txt)"
test_done
