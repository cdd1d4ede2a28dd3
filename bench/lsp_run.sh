#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Benchmarks velk-lsp on a generated 10,000-line script with 200 switches and 2 included sources:
# the median time from a one-character didChange to its publishDiagnostics, the median hover, and
# the resident memory. Targets: 10 ms, 2 ms, under 50 MiB. Not a test: nothing here fails on time.
# Usage: bench/lsp_run.sh [VELK_LSP] [LINES] [SWITCHES] [ROUNDS]   (default build/velk-lsp 10000 200 50)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
server=$(realpath "${1:-$here/build/velk-lsp}")
[ -x "$server" ] || { echo "no velk-lsp at $server: build it first"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/velk-lsp-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 "$here/bench/lsp_bench.py" "$server" "$work" "${2:-10000}" "${3:-200}" "${4:-50}"
