#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# How soon a page of velk-matrix --html is usable: a fleet of SELECTIONS selections × 5 output
# files is stored as a snapshot, the script is changed, and --check --html writes the page; the
# page is then opened RUNS times in Debian's chromium (puppeteer-core from tests/page, npm ci
# --prefix tests/page) and the time from the start of navigation to the page's mark that the
# counts and the grid are drawn is printed per run, with the median (target: within 1 s at 1,000
# selections), the time the run with --html took, and the page's size.
#
#   bench/matrix_html_run.sh [SELECTIONS] [RUNS] [BUILD_DIR]
#
# SELECTIONS defaults to 1000, RUNS to 5, BUILD_DIR (default build-bench) receives a Release
# build and the work files, removed at the end unless KEEP_WORKLOADS=1.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
count=${1:-1000}
runs=${2:-5}
build=${3:-build-bench}
chromium=${VELK_CHROMIUM:-/usr/bin/chromium}
[[ -x $chromium ]] || { echo "chromium is not installed ($chromium)"; exit 1; }
[[ -d tests/page/node_modules/puppeteer-core ]] || { echo "npm ci --prefix tests/page first"; exit 1; }

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 4 --target velk-matrix >/dev/null
matrix=$root/$build/velk-matrix
work=$root/$build/matrix-html-bench
rm -rf "$work"
mkdir -p "$work"
[[ ${KEEP_WORKLOADS:-0} == 1 ]] || trap 'rm -rf "$work"' EXIT
cd "$work"

# Ten switches; selection i sets the bits of i, so that the first file differs in every
# selection, the second has 8 contents, the third 2, the fourth and fifth one each.
{
	for b in 0 1 2 3 4 5 6 7 8 9; do echo "#SWITCH !S$b"; done
	echo "#FILE F1 etc/host.conf"
	echo "#FILE F2 etc/role.conf"
	echo "#FILE F3 etc/tier.conf"
	echo "#FILE F4 etc/common.conf"
	echo "#FILE F5 etc/motd"
	echo "#SEND F1"
	for b in 0 1 2 3 4 5 6 7 8 9; do printf 'S%s        bit%s=on\n' "$b" "$b"; done
	echo "          version=1"
	echo "#SEND F2"
	for b in 0 1 2; do printf 'S%s        role%s=yes\n' "$b" "$b"; done
	echo "          version=1"
	echo "#SEND F3"
	echo "S9        tier=gold"
	echo "          version=1"
	echo "#SEND F4"
	for n in $(seq 1 40); do echo "          common$n=value $n"; done
	echo "#SEND F5"
	echo "          welcome"
} > site.ini
for ((i = 0; i < count; i++)); do
	line=$(printf 'h%04d' "$i")
	for b in 0 1 2 3 4 5 6 7 8 9; do (( (i >> b) & 1 )) && line+=" S$b"; done
	echo "$line"
done > fleet.txt
"$matrix" -s fleet.txt -o out --update=snap site.ini > /dev/null
# A fleet-wide change in four of the five files.
sed -i 's/version=1/version=2/; s/common7=value 7/common7=value seven/' site.ini
start=$EPOCHREALTIME
set +e
"$matrix" -s fleet.txt -o out --check=snap --html=page.html site.ini > /dev/null
status=$?
set -e
end=$EPOCHREALTIME
[[ $status == 1 ]] || { echo "velk-matrix --check ended with $status, not 1"; exit 1; }
"$matrix" -s fleet.txt -o out2 --check=snap site.ini > /dev/null || true
start2=$EPOCHREALTIME
"$matrix" -s fleet.txt -o out2 --check=snap site.ini > /dev/null || true
end2=$EPOCHREALTIME

echo "velk-matrix --check --html, $count selections x 5 files: $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }') s" \
	"(--check alone: $(awk -v a="$start2" -v b="$end2" 'BEGIN { printf "%.2f", b - a }') s, $(nproc) cores)"
echo "page: $(stat -c %s page.html) bytes, $(gzip -c page.html | wc -c) gzipped"
HOME=$work TMPDIR=$work NODE_PATH=$root/tests/page/node_modules \
	node "$root/bench/matrix_html_open.js" page.html "$runs" "$chromium" | tee open.txt
sed -n 's/^run [0-9]*: usable \([0-9.]*\) ms.*/\1/p' open.txt | sort -n | awk '{ t[++n] = $1 } END {
	m = n % 2 ? t[(n + 1) / 2] : (t[n / 2] + t[n / 2 + 1]) / 2
	printf "median time to usable: %.1f ms over %d runs (target: within 1000 ms)\n", m, n }'
