#!/bin/bash
# A meeting behind an IPv6 listener marked V6ONLY is refused. With the one source port 40000, a
# socket bound to 127.0.0.1:40001 connects to port 40000 and its first SYN is dropped, so it
# waits in SYN-SENT; the probe from 40000 to 40001 then meets it. An IPv6 wildcard listener on
# port 40001 that takes no IPv4 changes nothing: no server takes the probe's connection. Under
# Wine only the case without it runs: Windows' tables do not show whether a listener is V6ONLY.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=netns.sh
. "$(dirname "$0")/netns.sh"
netns_enter "$@"

[ "$HOST_NEW" = 127.0.0.1 ] || netns_skip "the probe meets the socket only on 127.0.0.1"
sysctl -q -w net.ipv4.ip_local_port_range="40000 40000" ||
    netns_skip "cannot set the namespace's source port range"
# Only the waiting socket's SYN: its answer to the probe (SYN and ACK) passes.
nft add rule inet "$netns_table" output ip saddr 127.0.0.1 tcp sport 40001 tcp dport 40000 \
    'tcp flags & (syn | ack) == syn' drop || netns_skip "cannot add the rule for the SYN"
command_line_report 40001 "$refused" >"$netns_work/expected"

# WHAT LISTENER-ARGUMENTS...: each case's listeners beside the waiting socket.
cases=("no listener" "")
[ -n "${EMULATOR:-}" ] || cases+=("a V6ONLY listener on [::]:40001" "--v6only-port 40001")
for ((i = 0; i < ${#cases[@]}; i += 2)); do
    # shellcheck disable=SC2086  # the arguments are several words, or none
    listener_start --connect 127.0.0.1:40001 127.0.0.1:40000 ${cases[i + 1]}
    run_portcheck "$netns_work/out" 40001
    listener_stop
    [ "$status" -eq 0 ] || fail "${cases[i]}: exit code $status, expected 0"
    expect_file_equals "$netns_work/out" "$netns_work/expected" "${cases[i]}"
done

finish
