#!/bin/bash
# Builds portcheck (optimised, native) and runs it; arguments are passed on as ports to test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --build-only
cmake --preset release -DPORTCHECK_BUILD_TESTS=OFF >/dev/null
cmake --build --preset release -j "$(nproc)" >/dev/null
exec build/release/src/app/portcheck "$@"
