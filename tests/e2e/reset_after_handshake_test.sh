#!/bin/bash
# A server that accepts and at once resets the connection (linger 0): the handshake completed,
# so every port is OK, also when the reset lands before the probe has looked at its socket.
# Many probes of one run make that likely; under Wine such a socket shows in the exception set.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=netns.sh
. "$(dirname "$0")/netns.sh"
netns_enter "$@"

if [ -n "${EMULATOR:-}" ]; then
    runs=6 probes=14
else
    runs=3 probes=300
fi
listener_start "reset:$HOST_NEW:7100"

ports=() pairs=()
for ((i = 0; i < probes; i++)); do
    ports+=(7100)
    pairs+=(7100 OK)
done
{
    banner
    count_line "$probes"
    command_line_block "${pairs[@]}"
    end_block command-line
    pause_prompt
} >"$netns_work/expected"

for ((run = 1; run <= runs; run++)); do
    run_portcheck "$netns_work/out" "${ports[@]}"
    [ "$status" -eq 0 ] || fail "run $run: exit code $status, expected 0"
    expect_file_equals "$netns_work/out" "$netns_work/expected" "run $run"
done
listener_stop
[ "$listener_connections" -ge "$probes" ] ||
    fail "the listener reset ${listener_connections:-no count of} connections"

finish
