#!/bin/bash
# Runs clang-tidy with the checks of .clang-tidy over the sources under src/ that the native
# clang build compiles (the -win32.cpp sources need the Windows headers and are left out); any
# finding fails. CI runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset clang >/dev/null  # writes build/clang/compile_commands.json

mapfile -t sources < <(find src -name '*.cpp' ! -name '*-win32.cpp' | sort)

echo "clang-tidy: ${#sources[@]} sources"
printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -n 1 clang-tidy -p build/clang --quiet
