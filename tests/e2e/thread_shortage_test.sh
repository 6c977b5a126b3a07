#!/bin/bash
# Thread starts fail for a while, in a burst of calls or at random: every run still gives the
# whole report with every verdict right, and lasts about one time-out for each round that the
# threads there were make necessary. A shortage that ends costs its length, not a time-out;
# starts that fail at random cost a few rounds at most.
#
# With FAULT_SCHEDULE set (scripts/fault-hunt.sh), runs that one schedule alone instead of the
# table: FAULT_SCHEDULE and FAULT_STALLS as PORTCHECK_FAILING_THREAD_STARTS and
# PORTCHECK_SLOW_THREAD_STARTS take them (tests/support/fault_schedule.h), FAULT_STALL_MS as
# PORTCHECK_THREAD_START_DELAY_MS, over FAULT_PORTS dropped ports (1,000 when unset), within
# FAULT_LIMIT_MS (four time-outs when unset).
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=netns.sh
. "$(dirname "$0")/netns.sh"
netns_enter "$@"

real_portcheck=$PORTCHECK
if [ -n "${EMULATOR:-}" ]; then
    # Wine starts its threads its own way: the refusals come from inside a build of the program.
    if [ -z "${FAULTY_PORTCHECK:-}" ] || [ ! -f "$FAULTY_PORTCHECK" ]; then
        netns_skip "the program with refused thread starts is not built"
    fi
    # with_schedule FAILING [STALLS STALL_MS]: makes PORTCHECK run with the thread starts that
    # FAILING selects failing, and those that STALLS selects held up STALL_MS.
    with_schedule() {
        PORTCHECK=$FAULTY_PORTCHECK
        export PORTCHECK_FAILING_THREAD_STARTS=$1 PORTCHECK_SLOW_THREAD_STARTS=${2:-}
        export PORTCHECK_THREAD_START_DELAY_MS=${3:-0}
    }
else
    # The preloaded library replaces the C library's thread start; AddressSanitizer's runtime
    # lets it go first when told.
    if [ -z "${FAILING_THREAD_START:-}" ] || [ ! -f "$FAILING_THREAD_START" ] ||
        [ -z "${SLOW_THREAD_START:-}" ] || [ ! -f "$SLOW_THREAD_START" ]; then
        netns_skip "the thread start libraries are not built"
    fi
    with_schedule() {
        local preload=$FAILING_THREAD_START stalls=
        if [ -n "${2:-}" ]; then
            preload=$FAILING_THREAD_START:$SLOW_THREAD_START
            stalls="PORTCHECK_SLOW_THREAD_STARTS='$2' PORTCHECK_THREAD_START_DELAY_MS='$3'"
        fi
        PORTCHECK=$netns_work/shortage
        # shellcheck disable=SC2016  # expanded by the wrapper
        printf '#!/bin/sh\nASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" LD_PRELOAD="%s" PORTCHECK_FAILING_THREAD_STARTS="%s" %s exec "%s" "$@"\n' \
            "$preload" "$1" "$stalls" "$real_portcheck" >"$PORTCHECK"
        chmod +x "$PORTCHECK"
    }
fi

netns_block "$HOST_NEW" 20001-40000 drop


if [ -n "${FAULT_SCHEDULE:-}" ]; then
    with_schedule "$FAULT_SCHEDULE" "${FAULT_STALLS:-}" "${FAULT_STALL_MS:-0}"
    netns_drop_ports "${FAULT_PORTS:-1000}"
    netns_check_run "schedule $FAULT_SCHEDULE${FAULT_STALLS:+, stalls $FAULT_STALLS of $FAULT_STALL_MS ms}" \
        "${FAULT_LIMIT_MS:-$((4 * probe_timeout_ms))}"
    finish
fi

# A shortage that ends costs its length and no time-out more: the probes it held back start as
# it ends, whether workers are left or the waiting thread runs a probe itself meanwhile. A burst
# of calls lasts milliseconds. (Under Wine the schedule's clock starts with the program, after
# Wine's own start.)
ended_limit_ms() {
    echo $((probe_timeout_ms + $1 + 600 + $(startup_ms)))
}
cases=(
    # schedule            dropped ports  limit
    "ms:0-350"            catalogue      "$(ended_limit_ms 350)"
    "ms:0-1200"           20             "$(ended_limit_ms 1200)"
    "ms:0-2000"           5              "$(ended_limit_ms 2000)"
    "1-250"               20             "$(ended_limit_ms 0)"
    "1-400"               20             "$(ended_limit_ms 0)"
)
# Starts failing at random, seeded: a few rounds of starts at the most.
for seed in 11 12 13 14 15; do
    cases+=("random:0.99:$seed" 1000 $((4 * probe_timeout_ms + $(startup_ms))))
done
for ((i = 0; i < ${#cases[@]}; i += 3)); do
    schedule=${cases[i]} count=${cases[i + 1]} limit_ms=${cases[i + 2]}
    with_schedule "$schedule"
    if [ "$count" = catalogue ]; then
        statuses=() ports=()
        while read -r _ host port; do
            netns_block "$host" "$port" drop
            statuses+=("$timed_out")
        done < <(catalogue_targets)
        catalogue_report statuses >"$netns_work/expected"
    else
        netns_drop_ports "$count"
    fi
    netns_check_run "starts $schedule failing, $count dropped" "$limit_ms"
done

finish
