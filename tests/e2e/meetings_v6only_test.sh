#!/bin/bash
# A meeting behind an IPv6 listener marked V6ONLY is refused. With the one source port P, a
# socket bound to 127.0.0.1:P+1 connects to port P and its first SYN is dropped, so it waits in
# SYN-SENT; the probe from P to P+1 then meets it. An IPv6 wildcard listener on port P+1 that
# takes no IPv4 changes nothing: no server takes the probe's connection. Under Wine only the case
# without it runs: Windows' tables do not show whether a listener is V6ONLY. Each case has ports
# of its own: the met probe closes with a FIN (the other end may want to look at it), and the
# pair then stays in TIME-WAIT for a while.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=netns.sh
. "$(dirname "$0")/netns.sh"
netns_enter "$@"

[ "$HOST_NEW" = 127.0.0.1 ] || netns_skip "the probe meets the socket only on 127.0.0.1"
# WHAT SOURCE-PORT LISTENER-ARGUMENTS...: each case's source port and listeners beside the
# waiting socket.
cases=("no listener" 40000 "")
[ -n "${EMULATOR:-}" ] || cases+=("a V6ONLY listener on [::]:40003" 40002 "--v6only-port 40003")
for ((i = 0; i < ${#cases[@]}; i += 3)); do
    from=${cases[i + 1]} to=$((cases[i + 1] + 1))
    sysctl -q -w net.ipv4.ip_local_port_range="$from $from" ||
        netns_skip "cannot set the namespace's source port range"
    # Only the waiting socket's SYN: its answer to the probe (SYN and ACK) passes.
    nft add rule inet "$netns_table" output ip saddr 127.0.0.1 tcp sport "$to" tcp dport "$from" \
        'tcp flags & (syn | ack) == syn' drop || netns_skip "cannot add the rule for the SYN"
    closed_ports=()
    command_line_report "$to" "$refused" >"$netns_work/expected"
    # shellcheck disable=SC2086  # the arguments are several words, or none
    listener_start --connect "127.0.0.1:$to" "127.0.0.1:$from" ${cases[i + 2]}
    run_portcheck "$netns_work/out" "$to"
    listener_stop
    [ "$status" -eq 0 ] || fail "${cases[i]}: exit code $status, expected 0"
    expect_file_equals "$netns_work/out" "$netns_work/expected" "${cases[i]}"
done

finish
