#!/bin/bash
# Every thread start holds its caller 20 ms, as on a loaded machine or with security software
# that hooks thread starts: a run of 300 ports, 5 of them dropped, still takes about one time-out,
# with every verdict right. No probe may wait for a busy worker while threads can still be made.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=netns.sh
. "$(dirname "$0")/netns.sh"
netns_enter "$@"

preload_or_skip "${SLOW_THREAD_START:-}" "slow thread start"

ports=() pairs=() open=()
for ((port = 20001; port <= 20300; port++)); do
    ports+=("$port")
    if ((port % 60 == 30)); then
        netns_block "$HOST_NEW" "$port" drop
        pairs+=("$port" "$timed_out")
    elif ((port % 10 == 0)); then
        open+=("$HOST_NEW:$port")
        pairs+=("$port" OK)
    else
        pairs+=("$port" "$refused")
    fi
done
listener_start "${open[@]}"
closed_ports=()
command_line_report "${pairs[@]}" >"$netns_work/expected"

limit_ms=$(run_limit_ms "$probe_timeout_ms")
real_portcheck=$PORTCHECK
PORTCHECK=$netns_work/slow
# The start is held up before the thread is made, or after it, while the new thread runs.
for stall in before after; do
    preloaded_program "$PORTCHECK" "$real_portcheck" "$SLOW_THREAD_START" \
        PORTCHECK_THREAD_START_DELAY_MS=20 "PORTCHECK_THREAD_START_STALL=$stall"
    timed_run "$netns_work/out" "${ports[@]}"
    [ "$status" -eq 0 ] || fail "stall $stall: exit code $status, expected 0"
    expect_file_equals "$netns_work/out" "$netns_work/expected" "stall $stall: report"
    [ "$elapsed_ms" -ge "$probe_timeout_ms" ] || fail "stall $stall: run took ${elapsed_ms} ms, shorter than the time-out"
    [ "$elapsed_ms" -lt "$limit_ms" ] ||
        fail "stall $stall: run took ${elapsed_ms} ms, expected under ${limit_ms} ms"
done
listener_stop

finish
