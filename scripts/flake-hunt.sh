#!/bin/bash
# flake-hunt.sh PRESET N [CTEST-ARGUMENT...]: runs the whole test suite of PRESET N times in a
# row on a loaded two-processor machine, made of two processors of this script's own affinity
# with two busy loops on them, and stops at the first run that fails, printing it. The tests run
# at the preset's own parallelism; further arguments go to ctest (`-R TaskPool` hunts in a part).
# Builds the preset first (on the same two processors, unloaded).
# Choose the processors with taskset: `taskset -c 4-7 scripts/flake-hunt.sh tsan 10` hunts on 4
# and 5. A test that fails here fails on a busy CI machine too, now and then.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=processors.sh
. scripts/processors.sh

if [ "$#" -lt 2 ] || ! [[ $2 =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: $0 PRESET N [CTEST-ARGUMENT...]" >&2
    exit 2
fi
preset=$1 runs=$2
shift 2

hunt_on_busy_pair flake-hunt "$preset"

echo "flake-hunt: $preset${*:+ $*}, $runs runs on processors $pair, with busy loops ${busy[*]}"
hunt_start=$SECONDS
for ((run = 1; run <= runs; run++)); do
    run_start=$SECONDS
    if ! taskset -c "$pair" ctest --preset "$preset" "$@" >"$log" 2>&1; then
        cat "$log"
        echo "flake-hunt: run $run of $runs FAILED after $((SECONDS - run_start)) s" >&2
        exit 1
    fi
    echo "run $run of $runs: $(grep -m 1 'tests passed' "$log"), $((SECONDS - run_start)) s"
done
echo "flake-hunt: $preset passed $runs runs in a row in $((SECONDS - hunt_start)) s"
