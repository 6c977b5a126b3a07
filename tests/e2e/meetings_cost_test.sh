#!/bin/bash
# Telling meetings from servers costs the same however many other sockets listen: each probe
# asks about its own pair and port only. 1,000 ports redirected to one server, with 19,000 other
# listeners, are open within 0.3 s (with room for a loaded machine); 1,000 open ports are no
# slower with 19,000 other listeners than without (within half again and 15 ms, fastest of nine
# runs each: a busy machine slows either side by a fifth now and then).
# A dump of every listener per handshake fails the first limit (docs/measurements.md).
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=netns.sh
. "$(dirname "$0")/netns.sh"
# shellcheck source=meetings_lib.sh
. "$(dirname "$0")/meetings_lib.sh"
netns_enter "$@"

[ -z "${EMULATOR:-}" ] || netns_skip "the cost is measured natively"
[ "$HOST_NEW" = 127.0.0.1 ] || netns_skip "the rules are written for 127.0.0.1"
[ "$(ulimit -Hn)" -ge 20000 ] || netns_skip "19,000 listeners need a descriptor limit of 20,000"
nat_chain
nat_rule tcp dport 20001-21000 redirect to :9090
ports=() pairs=()
for ((port = 20001; port <= 21000; port++)); do
    ports+=("$port")
    pairs+=("$port" OK)
done
command_line_report "${pairs[@]}" >"$netns_work/expected"

# The other listeners lie below the source port range and beside the probes' ports.
others_start 127.0.0.2:1001-20000
listener_start 127.0.0.1:9090
limit_ms=$(time_limit_ms 300)
timed_run "$netns_work/out" "${ports[@]}"
listener_stop
[ "$status" -eq 0 ] || fail "redirected: exit code $status, expected 0"
expect_file_equals "$netns_work/out" "$netns_work/expected" "1,000 redirected ports"
[ "$elapsed_ms" -lt "$limit_ms" ] ||
    fail "1,000 redirected ports took ${elapsed_ms} ms, expected under ${limit_ms} ms"
echo "1,000 redirected ports beside 19,000 listeners: ${elapsed_ms} ms"

# Open ports, first beside the other listeners, then alone.
nft flush chain inet "$netns_table" nat_output
listener_start 127.0.0.1:20001-21000
fastest_ms "$netns_work/out" 9 "${ports[@]}"
expect_file_equals "$netns_work/out" "$netns_work/expected" "1,000 open ports beside the others"
with_ms=$fastest_ms
others_stop
fastest_ms "$netns_work/out" 9 "${ports[@]}"
expect_file_equals "$netns_work/out" "$netns_work/expected" "1,000 open ports alone"
without_ms=$fastest_ms
listener_stop
echo "1,000 open ports: ${without_ms} ms alone, ${with_ms} ms beside 19,000 listeners"
# A dump of every listener before the first connect costs about as much again as the run alone,
# which this still catches; the room is for a loaded machine.
[ "$with_ms" -le $((without_ms * 3 / 2 + 15)) ] ||
    fail "1,000 open ports took ${with_ms} ms beside 19,000 listeners, ${without_ms} ms alone"

finish
