#!/bin/bash
# A port that a local redirect or DNAT leads to a server is open: the handshake completes with
# the server's socket at another port or address, and nothing listens on the port itself. The
# connection is no meeting, as no socket with the reversed address pair is there.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=netns.sh
. "$(dirname "$0")/netns.sh"
# shellcheck source=meetings_lib.sh
. "$(dirname "$0")/meetings_lib.sh"
netns_enter "$@"

[ "$HOST_NEW" = 127.0.0.1 ] || netns_skip "the rules are written for 127.0.0.1"
nat_chain
# PORT RULE: each port and what leads it elsewhere; 9090 is the server's own port.
cases=(
    8080 "tcp dport 8080 redirect to :9090"
    8081 "ip daddr 127.0.0.1 tcp dport 8081 dnat ip to 127.0.0.5:9090"
)
ports=() pairs=()
for ((i = 0; i < ${#cases[@]}; i += 2)); do
    # shellcheck disable=SC2086  # the rule is several nft words
    nat_rule ${cases[i + 1]}
    ports+=("${cases[i]}")
    pairs+=("${cases[i]}" OK)
done
listener_start 127.0.0.1:9090 127.0.0.5:9090
command_line_report "${pairs[@]}" 9090 OK >"$netns_work/expected"

run_portcheck "$netns_work/out" "${ports[@]}" 9090
listener_stop
[ "$status" -eq 0 ] || fail "exit code $status, expected 0"
expect_file_equals "$netns_work/out" "$netns_work/expected" "redirect and DNAT"
[ "$listener_connections" -eq $((${#ports[@]} + 1)) ] ||
    fail "the servers accepted ${listener_connections:-no count of} connections"

finish
