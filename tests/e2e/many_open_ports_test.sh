#!/bin/bash
# 500 open loopback ports within 10 s beyond the start-up, under Wine too: a completed handshake
# to an address of this machine costs no read of the whole connection table of its own there,
# as probes that finish at once share one read. The limit is the property itself: with a read
# per handshake, answered one after another, the ports were checked one at a time
# (docs/measurements.md).
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=netns.sh
. "$(dirname "$0")/netns.sh"
netns_enter "$@"

first=30001 last=30500
listener_start "$HOST_NEW:$first-$last"
pairs=()
for ((port = first; port <= last; port++)); do
    pairs+=("$port" OK)
done
command_line_report "${pairs[@]}" >"$netns_work/expected"
# The ports' own cost: the run less a run of one refused port, which costs the start-up alone
# (Wine's takes seconds on a loaded machine).
timed_run "$netns_work/one" "$((last + 1))"
start_ms=$elapsed_ms
# shellcheck disable=SC2046  # one argument per port
timed_run "$netns_work/out" $(seq "$first" "$last")
listener_stop
[ "$status" -eq 0 ] || fail "exit code $status, expected 0"
expect_file_equals "$netns_work/out" "$netns_work/expected" "500 open ports"
[ $((elapsed_ms - start_ms)) -lt 10000 ] ||
    fail "500 open ports took ${elapsed_ms} ms, one refused port ${start_ms} ms: over 10 s more"
echo "500 open loopback ports: ${elapsed_ms} ms, one refused port: ${start_ms} ms"

finish
