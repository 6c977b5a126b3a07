#!/bin/bash
# Runs clang-tidy with the checks of .clang-tidy over the sources under src/ that the native
# clang build compiles (the -win32.cpp sources need the Windows headers and are left out); any
# finding fails. CI runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

# NOT YET CLEAN: kept out until their findings are fixed. Empty this list, do not add to it.
not_yet_clean=(
    src/platform/process-posix.cpp
    src/platform/winsock_codes-posix.cpp
)

cmake --preset clang >/dev/null  # writes build/clang/compile_commands.json

sources=()
while IFS= read -r source; do
    for skipped in "${not_yet_clean[@]}"; do
        [ "$source" = "$skipped" ] && continue 2
    done
    sources+=("$source")
done < <(find src -name '*.cpp' ! -name '*-win32.cpp' | sort)

echo "clang-tidy: ${#sources[@]} sources"
printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -n 1 clang-tidy -p build/clang --quiet
