#!/bin/bash
# Telling meetings from servers costs the same however many other sockets listen: each probe
# asks about its own pair and port only. 1,000 ports redirected to one server and 1,000 open
# ports, each run with 19,000 other listeners and without them, the fastest of nine runs each.
# A dump of every listener per handshake costs the redirected run some 90 times its time alone,
# and one dump before the first connect the open ports' run about as much again
# (docs/measurements.md): beside the others, the redirected run may take twice its time alone
# and the open one half again, and 15 ms each. The room is for a busy machine, which slows
# either side by a fifth now and then, and a redirected run by three quarters once on two
# processors each running a busy loop beside the whole test suite.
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

# runs_compared WHAT WITH_MS WITHOUT_MS HALVES: fails when the run beside the other listeners
# takes longer than HALVES halves of the run alone, and 15 ms.
runs_compared() {
    echo "$1: ${3} ms alone, ${2} ms beside 19,000 listeners"
    [ "$2" -le $(($3 * $4 / 2 + 15)) ] || fail "$1 took ${2} ms beside 19,000 listeners, ${3} ms alone"
}

# The other listeners lie below the source port range and beside the probes' ports.
others_start 127.0.0.2:1001-20000
listener_start 127.0.0.1:9090
fastest_ms "$netns_work/out" 9 "${ports[@]}"
expect_file_equals "$netns_work/out" "$netns_work/expected" "1,000 redirected ports beside the others"
redirected_with_ms=$fastest_ms
listener_stop

# Open ports, first beside the other listeners, then alone.
nft flush chain inet "$netns_table" nat_output
listener_start 127.0.0.1:20001-21000
fastest_ms "$netns_work/out" 9 "${ports[@]}"
expect_file_equals "$netns_work/out" "$netns_work/expected" "1,000 open ports beside the others"
open_with_ms=$fastest_ms
others_stop
fastest_ms "$netns_work/out" 9 "${ports[@]}"
expect_file_equals "$netns_work/out" "$netns_work/expected" "1,000 open ports alone"
open_without_ms=$fastest_ms
listener_stop

# The redirected ports alone.
nat_rule tcp dport 20001-21000 redirect to :9090
listener_start 127.0.0.1:9090
fastest_ms "$netns_work/out" 9 "${ports[@]}"
expect_file_equals "$netns_work/out" "$netns_work/expected" "1,000 redirected ports alone"
redirected_without_ms=$fastest_ms
listener_stop

runs_compared "1,000 redirected ports" "$redirected_with_ms" "$redirected_without_ms" 4
runs_compared "1,000 open ports" "$open_with_ms" "$open_without_ms" 3

finish
