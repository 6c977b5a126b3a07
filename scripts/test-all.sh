#!/bin/bash
# Builds and runs every test: the native build, the sanitizer builds (AddressSanitizer with
# UndefinedBehaviorSanitizer, ThreadSanitizer; memcheck runs in the native one), a clang build,
# the Windows build (Ninja) under Wine, and the fuzz targets for a bounded time each; first the
# format, shellcheck, yamllint, actionlint and clang-tidy checks.
# Tests that need root or network namespaces skip where they cannot run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
read -r -a presets <<<"${PORTCHECK_PRESETS:-default asan tsan clang windows fuzz}"

cmake --preset default >/dev/null
cmake --build --preset default --target format-check
scripts/shellcheck.sh
yamllint -s .github/workflows/ci.yml
scripts/actionlint.sh
scripts/clang-tidy.sh

for preset in "${presets[@]}"; do
    echo "=== $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs"
done
