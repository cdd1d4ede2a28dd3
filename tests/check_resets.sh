#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when a module of velk's core library keeps state in file-scope variables but has no row
# in the reset list (ORDER MODULE RESETS in src/driver/run_state.cpp), or when a row names a
# module that does not exist. The core's modules are the .cpp files of the velkcore library in
# CMakeLists.txt.
#
# Usage: tests/check_resets.sh [SOURCE_ROOT]
set -euo pipefail
export LC_ALL=C
ROOT=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
TABLE=$ROOT/src/driver/run_state.cpp

modules=$(sed -n '/^add_library(velkcore/,/^)/p' "$ROOT/CMakeLists.txt" | sed -nE 's|^[[:space:]]*src/(.*)\.cpp[[:space:]]*$|\1|p')
[[ -n $modules ]] || { echo "check_resets: no velkcore sources found in CMakeLists.txt"; exit 1; }
rows=$(sed -n '/ORDER MODULE RESETS/,/ORDER MODULE RESETS/p' "$TABLE" | sed -nE 's/^[[:space:]]*\{"([a-z_]+\/[a-z_]+)",.*/\1/p')
[[ -n $rows ]] || { echo "check_resets: no rows between the ORDER MODULE RESETS marks of $TABLE"; exit 1; }

# A definition at the start of a line, outside any function: a variable (with or without a start
# value, an array, a function pointer), not a constant, type, alias or declaration.
state_lines() {
    grep -nE '^[A-Za-z_][A-Za-z0-9_:<>,* ]*([ *&][A-Za-z_][A-Za-z0-9_]*(\[[^]]*\])*|\(\*[A-Za-z_][A-Za-z0-9_]*\)\([^)]*\))( = [^;]*| ?\{[^;]*\})?;' "$1" |
        grep -vE '^[0-9]+:(constexpr|const |static_assert|using|return|typedef|extern|struct|enum|class|template|namespace)' || true
}

faults=0
for module in $modules; do
    file=$ROOT/src/$module.cpp
    found=$(state_lines "$file")
    [[ -z $found ]] && continue
    if ! grep -qxF "$module" <<<"$rows"; then
        echo "src/$module.cpp keeps state but has no row in the reset list of src/driver/run_state.cpp:"
        sed 's/^/    /' <<<"$found"
        faults=$((faults + 1))
    fi
done
for row in $rows; do
    if ! grep -qxF "$row" <<<"$modules"; then
        echo "src/driver/run_state.cpp: the row '$row' names no module of the core"
        faults=$((faults + 1))
    fi
done
if (( faults )); then
    echo "check_resets: $faults fault(s); add the module's reset, or what it keeps and why, to the list"
    exit 1
fi
echo "ok: every module of the core that keeps state has a row in the reset list"
