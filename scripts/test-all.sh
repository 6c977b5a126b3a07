#!/bin/bash
# Builds and runs every test: the native build, the sanitizer builds (AddressSanitizer with
# UndefinedBehaviorSanitizer, ThreadSanitizer; memcheck runs in the native one), and the Windows build
# under Wine. Tests that need root or network namespaces skip where they cannot run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
presets=(${PORTCHECK_PRESETS:-default asan tsan windows})

cmake --preset default >/dev/null
cmake --build --preset default --target format-check

for preset in "${presets[@]}"; do
    echo "=== $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs"
done
