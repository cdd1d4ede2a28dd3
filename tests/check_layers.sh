#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when a file in src/ includes a header of a higher layer, or of another folder on its own
# layer, by the list of layers in CONTRIBUTING.md ("## Layers", lowest first, one numbered line
# per layer naming its folders in backquotes). A folder of src/ that no layer names fails too.
#
# Usage: tests/check_layers.sh [SOURCE_ROOT]
set -euo pipefail
export LC_ALL=C
ROOT=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}

declare -A rank=()
level=0
in_section=0
while IFS= read -r line; do
    if [[ $line == "## "* ]]; then
        [[ $line == "## Layers" ]] && in_section=1 || in_section=0
        continue
    fi
    (( in_section )) || continue
    [[ $line =~ ^[0-9]+\.\ (.*)$ ]] || continue
    level=$((level + 1))
    names=${BASH_REMATCH[1]%%:*}
    while [[ $names =~ \`([a-z_]+)\`(.*)$ ]]; do
        rank[${BASH_REMATCH[1]}]=$level
        names=${BASH_REMATCH[2]}
    done
done <"$ROOT/CONTRIBUTING.md"
(( level > 0 )) || { echo "check_layers: no list under '## Layers' in CONTRIBUTING.md"; exit 1; }

faults=0
for dir in "$ROOT"/src/*/; do
    folder=$(basename "$dir")
    if [[ -z ${rank[$folder]:-} ]]; then
        echo "src/$folder: no layer in CONTRIBUTING.md names this folder"
        faults=$((faults + 1))
        continue
    fi
    while IFS= read -r hit; do
        file=${hit%%:*}
        rest=${hit#*:}
        number=${rest%%:*}
        target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^/"]+)\/.*/\1/' <<<"${rest#*:}")
        [[ $target == "$folder" ]] && continue
        if [[ -z ${rank[$target]:-} ]]; then
            echo "${file#"$ROOT"/}:$number: includes from '$target', which no layer names"
            faults=$((faults + 1))
        elif (( rank[$target] >= rank[$folder] )); then
            how="a higher layer"
            (( rank[$target] == rank[$folder] )) && how="another folder of its own layer"
            echo "${file#"$ROOT"/}:$number: '$folder' includes from '$target', $how"
            faults=$((faults + 1))
        fi
    done < <(grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^/"]+/' "$dir"* 2>/dev/null || true)
done
if (( faults )); then
    echo "check_layers: $faults include(s) against the layers of CONTRIBUTING.md"
    exit 1
fi
echo "ok: every include of src/ runs downward ($level layers)"
