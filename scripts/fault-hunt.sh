#!/bin/bash
# fault-hunt.sh PRESET MINUTES [SEED]: for MINUTES, runs the program of PRESET under random
# schedules of thread starts that fail or stall, or of sockets and connects refused for want of
# descriptors or local ports (tests/support/fault_schedule.h), each over dropped ports in the
# end-to-end test thread_shortage or resource_shortage, on a loaded two-processor machine made
# of two processors of this script's own affinity with two busy loops on them. Stops at the
# first run that breaks the rule (a report not whole, a verdict wrong, or a run longer than the
# schedule's bound) and prints its schedule and seed; SEED repeats a hunt. Builds the preset
# first (on the same two processors, unloaded).
# Choose the processors with taskset: `taskset -c 4-7 scripts/fault-hunt.sh asan 10` hunts on 4
# and 5.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=processors.sh
. scripts/processors.sh

if [ "$#" -lt 2 ] || ! [[ $2 =~ ^[1-9][0-9]*$ ]] || { [ "$#" -ge 3 ] && ! [[ $3 =~ ^[0-9]+$ ]]; }; then
    echo "usage: $0 PRESET MINUTES [SEED]" >&2
    exit 2
fi
preset=$1 minutes=$2 seed=${3:-$((RANDOM * 32768 + RANDOM))}

hunt_on_busy_pair fault-hunt "$preset"

# The schedules are drawn from bash's generator, seeded once: SEED gives the same hunt again.
RANDOM=$seed
# Descriptors and local ports are refused where the preset has the test (not under the
# sanitizers); elsewhere the hunt draws thread starts alone.
resources=0
if ctest --preset "$preset" -N -R '^e2e_resource_shortage$' | grep -q ': e2e_resource_shortage$'; then
    resources=1
fi
# The probes' time-out, from the one place the build reads it from.
timeout_ms=$(grep -v '^#' src/probe/probe_timeout.txt)
# What Wine's own start adds to every run of the Windows build on the loaded pair (about a
# second; the schedules' clocks start with the program).
start_ms=0
[[ $preset != windows* ]] || start_ms=2000
# schedule: sets the environment of one run of the test from the next draws.
schedule() {
    local run_seed=$((RANDOM * 32768 + RANDOM))
    FAULT_SCHEDULE='' FAULT_STALLS='' FAULT_STALL_MS=0 FAULT_SOCKETS='' FAULT_CONNECTS=''
    FAULT_ERRNO=EMFILE FAULT_FINAL=0 hunted=thread_shortage
    local ports=(14 200 1000)
    FAULT_PORTS=${ports[RANDOM % 3]}
    if ((resources && RANDOM % 2)); then
        # Descriptors and local ports refused: in a window of time, a burst of calls of any
        # length (longer than a time-out's retries may make a shortage final), or at random.
        hunted=resource_shortage
        local errnos=(EMFILE ENFILE ENOBUFS) faults
        FAULT_ERRNO=${errnos[RANDOM % 3]}
        case $((RANDOM % 3)) in
            0) faults=ms:0-$((RANDOM % 2500)) FAULT_LIMIT_MS=$((2 * timeout_ms + 1000)) ;;
            1)
                faults=1-$((1 + RANDOM * (1 + RANDOM % 8)))
                FAULT_FINAL=1 FAULT_LIMIT_MS=$((3 * timeout_ms + 1000))
                ;;
            *) faults=random:0.$((RANDOM % 8)):$run_seed FAULT_LIMIT_MS=$((5 * timeout_ms)) ;;
        esac
        if ((RANDOM % 2)); then FAULT_SOCKETS=$faults; else FAULT_CONNECTS=$faults; fi
        FAULT_LIMIT_MS=$((FAULT_LIMIT_MS + start_ms))
        export FAULT_SCHEDULE FAULT_STALLS FAULT_STALL_MS FAULT_PORTS FAULT_LIMIT_MS FAULT_SOCKETS \
            FAULT_CONNECTS FAULT_ERRNO FAULT_FINAL
        return
    fi
    case $((RANDOM % 4)) in
        0) # a shortage that ends: its length more, with room for the busy machine
            local window=$((RANDOM % 2500))
            FAULT_SCHEDULE=ms:0-$window
            FAULT_LIMIT_MS=$((timeout_ms + window + 1500))
            ;;
        1) # a burst of refused starts, one that the waiting thread's patience holds: longer
            # ones are shortages in time, as the windows above. Under Wine the loaded pair's
            # main thread makes fewer refused starts in the patience (a burst of 1,730 took
            # three time-outs there), so its bursts are shorter.
            local first=$((1 + RANDOM % 50)) longest=2000
            [[ $preset != windows* ]] || longest=500
            FAULT_SCHEDULE=$first-$((first + RANDOM % longest))
            FAULT_LIMIT_MS=$((2 * timeout_ms + 1000))
            ;;
        *) # refused at random, and in half of the hunts some starts held up as well
            local chances=(0.3 0.6 0.9 0.99)
            FAULT_SCHEDULE=random:${chances[RANDOM % 4]}:$run_seed
            if ((RANDOM % 2)); then
                FAULT_STALLS=random:0.5:$run_seed FAULT_STALL_MS=1-20
            fi
            FAULT_LIMIT_MS=$((4 * timeout_ms))
            ;;
    esac
    FAULT_LIMIT_MS=$((FAULT_LIMIT_MS + start_ms))
    export FAULT_SCHEDULE FAULT_STALLS FAULT_STALL_MS FAULT_PORTS FAULT_LIMIT_MS FAULT_SOCKETS \
        FAULT_CONNECTS FAULT_ERRNO FAULT_FINAL
}

echo "fault-hunt: $preset for $minutes min on processors $pair, with busy loops ${busy[*]}, seed $seed"
end=$((SECONDS + minutes * 60))
runs=0
while [ "$SECONDS" -lt "$end" ]; do
    schedule
    runs=$((runs + 1))
    what="$hunted: schedule ${FAULT_SCHEDULE:-none}${FAULT_STALLS:+, stalls $FAULT_STALLS of $FAULT_STALL_MS ms}, sockets ${FAULT_SOCKETS:-none}, connects ${FAULT_CONNECTS:-none} ($FAULT_ERRNO), $FAULT_PORTS ports, under $FAULT_LIMIT_MS ms"
    if ! taskset -c "$pair" ctest --preset "$preset" -R "^e2e_${hunted}\$" -V >"$log" 2>&1; then
        grep -E 'FAIL|schedule' "$log" | cut -c 1-300 | head -n 20
        echo "fault-hunt: run $runs BROKE the rule: $what (hunt seed $seed)" >&2
        exit 1
    fi
    if grep -q 'No tests were found' "$log"; then
        echo "fault-hunt: $preset has no test e2e_$hunted; nothing hunted" >&2
        exit 2
    fi
    if grep -q 'SKIP' "$log"; then
        grep -m 1 SKIP "$log"
        echo "fault-hunt: the test skips here; nothing hunted" >&2
        exit 2
    fi
    echo "run $runs: $what: $(grep -o '[0-9]* ms$' "$log" | tail -n 1)"
done
echo "fault-hunt: $preset held the rule over $runs schedules in $minutes min (seed $seed)"
