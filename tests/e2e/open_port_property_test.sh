#!/bin/bash
# Property: an open port reads OK whatever its server does once it has accepted, however the
# connection reaches it, and a port nothing leads to reads refused. A fixed seed draws, for
# every port of one run, a server behaviour (keeps the connection, closes it at once, resets
# it, sends a line and closes, half-closes) and a way to it (a listener on 127.0.0.1, on the
# IPv4 wildcard, on the dual-stack IPv6 wildcard; a redirect; a DNAT to 127.0.0.5; a DNAT over
# a veth pair to a server in another namespace, with source NAT; a tproxy rule to a transparent
# listener, whose sockets hold the probe's target as their address), or no server at all. The
# listeners and the ports without a server lie below and inside the namespace's ephemeral range;
# the ports led elsewhere lie below it. Inside the range a connect to a port nothing listens on
# may be given that port as its source, and a redirected one then reads as a socket that met
# itself: refused, as nothing but the NAT table could tell (servers_that_close counts it).
# Through tproxy a server that closes (close, data) before the probe has looked leaves its
# socket in TIME-WAIT at the reversed pair, which shows no transparent mark: those rows are
# counted, not checked. Windows' tables show no transparent mark at all: under Wine every port
# led by tproxy reads refused, as the README says, but where its server reset the connection
# before the probe looked (then nothing is left at the reversed pair: counted). Every connection
# that reaches this namespace's listener is counted.
# PROPERTY_SEED sets another seed.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=netns.sh
. "$(dirname "$0")/netns.sh"
# shellcheck source=meetings_lib.sh
. "$(dirname "$0")/meetings_lib.sh"
netns_enter "$@"

[ "$HOST_NEW" = 127.0.0.1 ] || netns_skip "the rules are written for 127.0.0.1"
command -v nsenter >/dev/null || netns_skip "nsenter is not installed"
sysctl -q -w net.ipv4.ip_local_port_range="40000 60999" ||
    netns_skip "cannot set the namespace's source port range"

seed=${PROPERTY_SEED:-7919}
cases=300
behaviours=(keep close reset data half)
marks=("" close: reset: data: half:)
ways=(address wildcard dualstack redirect dnat veth tproxy none)

# The other namespace: a veth pair with loopback addresses, 127.77.0.1 here and 127.77.0.2 there,
# so that no packet is for an address outside loopback's. Each side's lo keeps 127.0.0.0/16
# instead of all of 127.0.0.0/8, which would take 127.77.0.0/24 for its own, and a loopback
# address may cross the pair only where route_localnet allows it; the probes' loopback source
# is rewritten to 127.77.0.1 on the way out (by an explicit SNAT: masquerade takes no address of
# host scope, which every loopback address has). A sleep holds the namespace until its server
# runs there (an early end of the test waits for it at most 60 s).
unshare --net sleep 60 &
other_pid=$!
# shellcheck disable=SC2317  # called by wait_until
elsewhere() { [ "$(readlink "/proc/$other_pid/ns/net")" != "$(readlink /proc/self/ns/net)" ]; }
wait_until 10 elsewhere || { echo "FAIL: the other namespace did not start" >&2; exit 1; }
in_other() { nsenter -t "$other_pid" -n "$@"; }
# here_or_there COMMAND...: COMMAND in this namespace, then in the other one.
here_or_there() { "$@" && in_other "$@"; }
ip link add pc_here type veth peer name pc_there netns "$other_pid" ||
    netns_skip "cannot add a veth pair"
in_other ip link set lo up
if ! { here_or_there ip addr del 127.0.0.1/8 dev lo && here_or_there ip addr add 127.0.0.1/16 dev lo &&
    ip addr add 127.77.0.1/24 dev pc_here && ip link set pc_here up &&
    in_other ip addr add 127.77.0.2/24 dev pc_there && in_other ip link set pc_there up; }; then
    echo "FAIL: cannot set the veth pair up" >&2
    exit 1
fi
in_other sysctl -q -w net.ipv4.conf.all.route_localnet=1 net.ipv4.conf.pc_there.route_localnet=1 ||
    netns_skip "cannot let loopback addresses cross the pair"
sysctl -q -w net.ipv4.conf.all.route_localnet=1 net.ipv4.conf.pc_here.route_localnet=1 ||
    netns_skip "cannot let loopback sources out"
nat_chain
nft add chain inet "$netns_table" to_transparent '{ type filter hook prerouting priority -150; }' ||
    netns_skip "cannot add an nftables chain for tproxy"
if ! { nft add chain inet "$netns_table" nat_post '{ type nat hook postrouting priority 100; }' &&
    nft add rule inet "$netns_table" nat_post oifname pc_here snat ip to 127.77.0.1; }; then
    netns_skip "cannot add a source NAT rule"
fi

# Each behaviour's server for the NAT ways listens on 9100 + its index, here on 127.0.0.1 and
# 127.0.0.5 and there on 127.77.0.2; for tproxy on 9200 + its index, transparent.
servers=() other_servers=() transparent_servers=()
for i in "${!behaviours[@]}"; do
    servers+=("${marks[i]}127.0.0.1:$((9100 + i))" "${marks[i]}127.0.0.5:$((9100 + i))")
    other_servers+=("${marks[i]}127.77.0.2:$((9100 + i))")
    transparent_servers+=("${marks[i]}127.0.0.1:$((9200 + i))")
done

# Draw the cases: distinct ports, half of them below the ephemeral range, half inside it, and
# none led elsewhere inside it.
RANDOM=$seed
declare -A taken=()
ports=() pairs=() direct=()
drawn=() here=0
while [ "${#ports[@]}" -lt "$cases" ]; do
    if ((RANDOM % 2)); then port=$((20000 + RANDOM % 10000)); else port=$((40000 + RANDOM % 20000)); fi
    [ -z "${taken[$port]:-}" ] || continue
    b=$((RANDOM % ${#behaviours[@]})) w=${ways[RANDOM % ${#ways[@]}]}
    if [ "$port" -ge 40000 ] && [[ $w == redirect || $w == dnat || $w == veth || $w == tproxy ]]; then
        continue
    fi
    taken[$port]=1
    ports+=("$port")
    drawn+=("$port:${behaviours[b]}:$w")
    case $w in
        address) direct+=("${marks[b]}127.0.0.1:$port") ;;
        wildcard) direct+=("${marks[b]}0.0.0.0:$port") ;;
        dualstack) direct+=("${marks[b]}[::]:$port") ;;
        redirect) nat_rule tcp dport "$port" redirect to ":$((9100 + b))" ;;
        dnat) nat_rule ip daddr 127.0.0.1 tcp dport "$port" dnat ip to "127.0.0.5:$((9100 + b))" ;;
        veth) nat_rule ip daddr 127.0.0.1 tcp dport "$port" dnat ip to "127.77.0.2:$((9100 + b))" ;;
        tproxy) nft add rule inet "$netns_table" to_transparent ip daddr 127.0.0.1 tcp dport "$port" \
            tproxy ip to "127.0.0.1:$((9200 + b))" || fail "cannot add a tproxy rule" ;;
    esac
    [[ $w == veth || $w == tproxy || $w == none ]] || here=$((here + 1))
    if [ "$w" = none ] || { [ "$w" = tproxy ] && [ -n "${EMULATOR:-}" ]; }; then
        pairs+=("$port" "$refused")
    else
        pairs+=("$port" OK)
    fi
done
printf '%s\n' "${drawn[@]}" >"$netns_work/cases"
command_line_report "${pairs[@]}" >"$netns_work/expected"

nsenter -t "$other_pid" -n "$LISTENER" --lifetime 60 "${other_servers[@]}" >"$netns_work/other.out" &
other_server_pid=$!
wait_until 10 grep -qx ready "$netns_work/other.out" || fail "the other namespace's server did not start"
kill "$other_pid"
"$LISTENER" --transparent --lifetime 60 "${transparent_servers[@]}" >"$netns_work/transparent.out" &
transparent_pid=$!
wait_until 10 grep -qx ready "$netns_work/transparent.out" || fail "the transparent servers did not start"
listener_start "${servers[@]}" "${direct[@]}"
runs=$([ -n "${EMULATOR:-}" ] && echo 2 || echo 3)
closed_first=()
for ((run = 1; run <= runs; run++)); do
    run_portcheck "$netns_work/out" "${ports[@]}"
    [ "$status" -eq 0 ] || fail "run $run: exit code $status, expected 0"
    # Each wrong verdict with its case: port, behaviour, way; "counted" for a tproxy server that
    # closes, whose verdict may go either way.
    paste -d' ' "$netns_work/cases" <(grep -- '->' "$netns_work/out") |
        awk -v refused="FAILED ($refused)" -v wine="${EMULATOR:+1}" '{ split($1, c, ":");
               ok = ($0 ~ /->  OK$/); no = (index($0, "->  " refused) > 0);
               want = (c[3] != "none" && !(wine && c[3] == "tproxy"));
               if (want ? ok : no) next;
               either = c[3] == "tproxy" && (wine ? c[2] == "reset" : c[2] == "close" || c[2] == "data");
               if (either && (ok || no)) print "  counted: " $0;
               else print "  wrong: " $0 }' >"$netns_work/verdicts"
    if grep -q wrong "$netns_work/verdicts" ||
        { ! grep -q counted "$netns_work/verdicts" && ! cmp -s "$netns_work/out" "$netns_work/expected"; }; then
        fail "seed $seed, run $run: output differs"
        grep wrong "$netns_work/verdicts" >&2
    fi
    closed_first+=("$(grep -c counted "$netns_work/verdicts")")
done
listener_stop
kill "$other_server_pid" "$transparent_pid"
if [ -n "${EMULATOR:-}" ]; then
    echo "tproxy servers that reset, read OK: ${closed_first[*]} of" \
        "$(grep -c -E ':reset:tproxy$' "$netns_work/cases") a run"
else
    echo "tproxy servers that close, read refused: ${closed_first[*]} of" \
        "$(grep -c -E ':(close|data):tproxy$' "$netns_work/cases") a run"
fi
# Each probe of a port that this namespace's listener serves reaches it once a run.
[ "$listener_connections" -eq $((here * runs)) ] ||
    fail "the listener accepted ${listener_connections:-no count of} connections, expected $((here * runs))"

finish
