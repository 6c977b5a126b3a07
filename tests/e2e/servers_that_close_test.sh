#!/bin/bash
# Many ports at once behind a redirect, whose server closes or resets each connection at once,
# are open: nothing listens on the port itself and nothing holds the reversed pair, so the
# other end is elsewhere, whatever it did since (the property test draws the other ways and
# behaviours). Inside the ephemeral range a probe is now and then given its target port as its
# source and then reads as a socket that met itself (about one in the range's size): there the
# test only counts the refused ports.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=netns.sh
. "$(dirname "$0")/netns.sh"
# shellcheck source=meetings_lib.sh
. "$(dirname "$0")/meetings_lib.sh"
netns_enter "$@"

[ "$HOST_NEW" = 127.0.0.1 ] || netns_skip "the rules are written for 127.0.0.1"
# The range belongs to this namespace alone; the redirected ports lie below it, beside it the
# ports counted inside it. A hunt sets another range (SERVERS_THAT_CLOSE_RANGE, "1024 65535" as
# on busy servers: then only the counted ports run) and number of runs (SERVERS_THAT_CLOSE_RUNS).
range=${SERVERS_THAT_CLOSE_RANGE:-40000 60999}
sysctl -q -w net.ipv4.ip_local_port_range="$range" ||
    netns_skip "cannot set the namespace's source port range"
if [ -n "${EMULATOR:-}" ]; then
    runs=3 ports_per_run=100
else
    runs=5 ports_per_run=1000
fi
runs=${SERVERS_THAT_CLOSE_RUNS:-$runs}
below=$([ "${range%% *}" -gt 22100 ] && echo 1 || echo 0)
first=20001 last=$((20000 + ports_per_run))
nat_chain
nat_rule tcp dport "$first-$last" redirect to :9090
nat_rule tcp dport 22001-22100 redirect to :9091
nat_rule tcp dport 50001-50100 redirect to :9091
listener_start close:127.0.0.1:9090 reset:127.0.0.1:9091

# ports_report FIRST LAST: the report of every port of the range open.
ports_report() {
    local port pairs=()
    for ((port = $1; port <= $2; port++)); do
        pairs+=("$port" OK)
    done
    command_line_report "${pairs[@]}"
}

# refused_count OUT: how many ports of the report in OUT read refused.
refused_count() {
    grep -c -- "->  FAILED ($refused)" "$1"
}

ports_report "$first" "$last" >"$netns_work/expected"
for ((run = 1; run <= runs * below; run++)); do
    run_portcheck "$netns_work/out" $(seq "$first" "$last")
    [ "$status" -eq 0 ] || fail "redirected, run $run: exit code $status, expected 0"
    expect_file_equals "$netns_work/out" "$netns_work/expected" \
        "$ports_per_run ports redirected to a server that closes at once, run $run"
done

ports_report 22001 22100 >"$netns_work/expected"
for ((run = 1; run <= runs * below; run++)); do
    run_portcheck "$netns_work/out" $(seq 22001 22100)
    expect_file_equals "$netns_work/out" "$netns_work/expected" \
        "100 ports outside the ephemeral range redirected to a server that resets, run $run"
done
counts=()
for ((run = 1; run <= runs; run++)); do
    run_portcheck "$netns_work/out" $(seq 50001 50100)
    [ "$status" -eq 0 ] || fail "reset inside the range, run $run: exit code $status, expected 0"
    counts+=("$(refused_count "$netns_work/out")")
done
echo "100 ports inside the ephemeral range redirected to a server that resets: refused ${counts[*]}"
listener_stop

finish
