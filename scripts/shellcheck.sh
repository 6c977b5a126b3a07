#!/bin/bash
# Runs shellcheck (settings in .shellcheckrc) over every shell script of the tree; any finding
# fails. CI runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts=(.ci/run)
while IFS= read -r script; do
    scripts+=("$script")
done < <(find . \( -path ./build -o -path ./bench/results -o -path ./.git \) -prune -o \
    -name '*.sh' -print | sort)
echo "shellcheck: ${#scripts[@]} scripts"
shellcheck "${scripts[@]}"
