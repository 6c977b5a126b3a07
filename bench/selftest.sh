#!/usr/bin/env bash
# Checks the benchmark's own parts on inputs whose answer is known: the report parsers, the
# measuring helper, and (inside a network namespace of its own) that the rules give each port the
# behaviour the scenarios claim.
#   bench/selftest.sh        (bench/run.sh --self-test does the same)
set -euo pipefail
BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
HELPERS=${PORTCHECK_BENCH_BUILD_DIR:-$(dirname "$BENCH_DIR")/build/bench}/bench-helpers
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

expect() { # name expected actual
    if [[ $2 == "$3" ]]; then
        echo "ok   $1"
    else
        echo "FAIL $1"
        echo "     expected: $2"
        echo "     got:      $3"
        failures=$((failures + 1))
    fi
}

if [[ ${1:-} != --inside ]]; then
    mkdir -p "$HELPERS"
    g++ -std=c++20 -O2 -Wall -Wextra -o "$HELPERS/listener" "$BENCH_DIR/../tests/support/listener.cpp"
    g++ -std=c++20 -O2 -Wall -Wextra -o "$HELPERS/measure" "$BENCH_DIR/measure.cpp"

    # portcheck's report: one line of each kind, each judged against a truth that tells them apart.
    # Port 4 was dropped but reported refused (right verdict, wrong cause); port 5 reports a socket
    # error; port 6 is open but reported failed; "Port 7 -> OK" has one blank too few on each side
    # of the arrow; port 8 stands where port 9 belongs; port 10 has no line at all. The closed
    # list forgets 127.0.0.1:2 and names the open port 1.
    cat >"$work/targets" <<'EOF'
127.0.0.1 1 open
127.0.0.1 2 dropped
127.0.0.1 3 refused
127.0.0.1 4 dropped
127.0.0.1 5 dropped
127.0.0.1 6 open
127.0.0.1 7 open
127.0.0.1 9 open
127.0.0.1 10 refused
EOF
    cat >"$work/report" <<'EOF'
Testing 9 connections (timeout 3 s)...
    Port 1  ->  OK
    Port 2  ->  FAILED (timeout - probably blocked by firewall)
    Port 3  ->  FAILED (connection refused - port closed or rejected)
    Port 4  ->  FAILED (connection refused - port closed or rejected)
    Port 5  ->  FAILED (socket failed: error 10024)
    Port 6  ->  FAILED (connection refused - port closed or rejected)
    Port 7 -> OK
    Port 8  ->  OK


Closed Ports: 127.0.0.1:1, 127.0.0.1:3, 127.0.0.1:4, 127.0.0.1:5, 127.0.0.1:6

Press any key to continue . . . 
EOF
    expect "portcheck report: every kind of line scored" \
        "checked=9 wrong=4 reason=2 missing=3 socket_failed=1 closed_mismatch=2 malformed=1 extra=0" \
        "$(awk -f "$BENCH_DIR/parse_portcheck.awk" "$work/targets" "$work/report" | awk -f "$BENCH_DIR/score.awk" "$work/targets" -)"

    # nmap's greppable output: listed ports, a folded "Ignored State", and a host nmap never
    # reported (127.0.0.3), whose port counts as missing.
    cat >"$work/targets" <<'EOF'
127.0.0.1 22 open
127.0.0.1 23 refused
127.0.0.1 24 dropped
127.0.0.2 22 dropped
127.0.0.2 80 refused
127.0.0.3 22 open
EOF
    printf '%s\n' \
        '# Nmap 7.93 scan initiated' \
        'Host: 127.0.0.1 ()	Status: Up' \
        'Host: 127.0.0.1 ()	Ports: 22/open/tcp//ssh///, 24/filtered/tcp/////	Ignored State: closed (2)' \
        'Host: 127.0.0.2 ()	Ports: 80/open/tcp//http///	Ignored State: filtered (1)' \
        '# Nmap done' >"$work/nmap.out"
    expect "nmap output: listed, folded and absent ports" \
        "checked=6 wrong=2 reason=0 missing=1" \
        "$(awk -f "$BENCH_DIR/parse_nmap.awk" "$work/nmap.out" | awk -f "$BENCH_DIR/score.awk" "$work/targets" -)"

    # nc: the exit code says open or not, the time taken says dropped (close to 3 s) or refused.
    printf '%s\n' '127.0.0.1 1 0 100.0 100.001' '127.0.0.1 2 1 100.0 103.002' '127.0.0.1 3 1 100.0 100.002' \
        '127.0.0.1 4 1 100.0 100.003' >"$work/nc.out"
    printf '%s\n' '127.0.0.1 1 open' '127.0.0.1 2 dropped' '127.0.0.1 3 refused' '127.0.0.1 4 dropped' >"$work/targets"
    expect "nc lines: exit code and elapsed time" "checked=4 wrong=0 reason=1 missing=0" \
        "$(awk -v T=3 -f "$BENCH_DIR/parse_nc.awk" "$work/nc.out" | awk -f "$BENCH_DIR/score.awk" "$work/targets" -)"

    # measure: exit status, a wall time that covers the command, and the limit that kills a
    # command (and its children) that runs too long.
    "$HELPERS/measure" --stats "$work/s1" --stdout "$work/o1" -- sh -c 'echo hi; sleep 0.3; exit 3'
    expect "measure: exit status and output" "3 0 hi" "$(awk '{ print $5, $6 }' "$work/s1") $(cat "$work/o1")"
    expect "measure: wall time covers the command" "yes" "$(awk '{ print ($1 >= 0.3 && $1 < 2) ? "yes" : "no " $1 }' "$work/s1")"
    "$HELPERS/measure" --stats "$work/s2" --stdout /dev/null --limit 1 -- sh -c 'sleep 20 & sleep 20; wait'
    expect "measure: limit kills the process group" "killed" "$(awk '{ print ($6 == 1 && $1 < 3) ? "killed" : "not killed " $0 }' "$work/s2")"

    if ((EUID == 0)); then
        unshare --net -- bash "$0" --inside || failures=$((failures + 1))
    else
        unshare --map-root-user --net -- bash "$0" --inside || failures=$((failures + 1))
    fi
    if ((failures)); then
        echo "$failures check(s) failed"
        exit 1
    fi
    echo "all checks passed"
    exit 0
fi

# Inside a fresh network namespace: the ruleset and the listener give each port its claimed
# behaviour, as nc sees it.
if [[ $(readlink /proc/self/ns/net) == "$(readlink /proc/1/ns/net)" ]]; then
    echo "selftest: not inside a network namespace of its own" >&2
    exit 1
fi
ip link set lo up

# A self-connection (source port = destination port) completes without any listener: the trap
# the scenarios leave in place.
nc -z -n -w 3 -p 40001 127.0.0.1 40001 && self=completes || self=fails
expect "loopback self-connection completes" completes "$self"

printf '%s\n' '127.0.0.1 20001 dropped' '127.0.0.1 20002 refused' \
    '127.0.0.1 20003 open' '127.0.0.2 20004 refused' >"$work/targets"
printf '%s\n' 'ip daddr 127.0.0.1 tcp dport 20001 drop' 'ip daddr 127.0.0.1 tcp dport 20002 reject with tcp reset' >"$work/rules"
bash "$BENCH_DIR/ruleset.sh" "$work/targets" "$work/rules" >"$work/ruleset.nft"
nft -f "$work/ruleset.nft"
"$HELPERS/listener" --ready-file "$work/ready" --lifetime 60 127.0.0.1:20003 >/dev/null &
listener=$!
for ((i = 0; i < 100; i++)); do [[ -s $work/ready ]] && break; sleep 0.05; done

awk '{ print $1, $2 }' "$work/targets" >"$work/nc-targets"
bash "$BENCH_DIR/nc_sweep.sh" "$work/nc-targets" 3 >"$work/nc.out"
# Repeated connections to the listener keep working (it accepts and closes every one).
for ((i = 0; i < 300; i++)); do nc -z -n -w 3 127.0.0.1 20003 || break; done
expect "ruleset and listener give the claimed behaviour" "checked=4 wrong=0 reason=0 missing=0 repeat=300" \
    "$(awk -v T=3 -f "$BENCH_DIR/parse_nc.awk" "$work/nc.out" | awk -f "$BENCH_DIR/score.awk" "$work/targets" -) repeat=$i"

kill "$listener"
nft delete table inet portcheck_bench
exit $((failures > 0))
