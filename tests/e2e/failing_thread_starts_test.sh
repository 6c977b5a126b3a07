#!/bin/bash
# Some thread starts fail with EAGAIN, as when something else on the machine briefly holds the
# last threads or security software refuses some starts: a run of 1,000 dropped ports still takes
# about one time-out, with every verdict right. The pool tries again while probes wait.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=netns.sh
. "$(dirname "$0")/netns.sh"
netns_enter "$@"

preload_or_skip "${FAILING_THREAD_START:-}" "failing thread start"

ports=() pairs=()
for ((port = 20001; port <= 21000; port++)); do
    ports+=("$port")
    pairs+=("$port" "$timed_out")
done
netns_block "$HOST_NEW" 20001-21000 drop
command_line_report "${pairs[@]}" >"$netns_work/expected"

real_portcheck=$PORTCHECK
PORTCHECK=$netns_work/failing
# Which thread starts fail, and how long past the time-out the run may take on a quiet machine.
cases=(
    20-49 100
    20-519 500
)
for ((i = 0; i < ${#cases[@]}; i += 2)); do
    starts=${cases[i]} expected_ms=$((probe_timeout_ms + cases[i + 1]))
    preloaded_program "$PORTCHECK" "$real_portcheck" "$FAILING_THREAD_START" \
        "PORTCHECK_FAILING_THREAD_STARTS=$starts"
    timed_run "$netns_work/out" "${ports[@]}"
    [ "$status" -eq 0 ] || fail "starts $starts failing: exit code $status, expected 0"
    expect_file_equals "$netns_work/out" "$netns_work/expected" "starts $starts failing: report"
    limit_ms=$(time_limit_ms "$expected_ms")
    [ "$elapsed_ms" -lt "$limit_ms" ] ||
        fail "starts $starts failing: run took ${elapsed_ms} ms, expected at most ${limit_ms} ms"
    echo "starts $starts failing: ${elapsed_ms} ms"
done

finish
