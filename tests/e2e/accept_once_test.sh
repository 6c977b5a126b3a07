#!/bin/bash
# A server that accepts one connection and stops listening at once, as `nc -l` does, is open:
# by the time the probe looks at its connection, nothing may listen on the port any more. The
# server shares one processor with the probe and runs first whenever it can (real-time
# priority), so that it has stopped listening before the probe looks. The processor is one of
# those the test was given, never one picked by its number.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=netns.sh
. "$(dirname "$0")/netns.sh"
netns_enter "$@"

for tool in chrt taskset; do
    command -v "$tool" >/dev/null || netns_skip "$tool is not installed"
done
processor=$(own_processors | head -n 1)
[ -n "$processor" ] || netns_skip "cannot tell which processors this test may use"
listener_wrapper=(taskset -c "$processor" chrt -f 50)
"${listener_wrapper[@]}" true 2>/dev/null ||
    netns_skip "cannot run at real-time priority on processor $processor here"
runs=$([ -n "${EMULATOR:-}" ] && echo 3 || echo 20)
{
    banner
    count_line 1
    group_block VosnaHostNew "$HOST_NEW" 7200 OK
    end_block command-line
    pause_prompt
} >"$netns_work/expected"

for ((run = 1; run <= runs; run++)); do
    listener_start "once:$HOST_NEW:7200"
    EMULATOR="taskset -c $processor ${EMULATOR:-}" run_portcheck "$netns_work/out" 7200
    listener_stop
    [ "$status" -eq 0 ] || fail "run $run: exit code $status, expected 0"
    expect_file_equals "$netns_work/out" "$netns_work/expected" "run $run"
    [ "$listener_connections" = 1 ] ||
        fail "run $run: the server accepted ${listener_connections:-no count of} connections"
    [ "$failures" -eq 0 ] || break
done

finish
