# shellcheck shell=bash disable=SC2034,SC2154  # sets variables for its tests, reads lib.sh's and netns.sh's
# Helpers of the tests that tell meetings from servers, sourced after lib.sh and netns.sh: a NAT
# chain in the test's own table, and a second listener for many other listening sockets.

others_pid=

# nat_chain: a NAT chain on the output hook in the test's own table, for redirect and dnat rules.
nat_chain() {
    nft add chain inet "$netns_table" nat_output \
        '{ type nat hook output priority -100; policy accept; }' ||
        netns_skip "cannot add an nftables NAT chain"
}

# nat_rule RULE...: one rule in that chain.
nat_rule() {
    nft add rule inet "$netns_table" nat_output "$@" ||
        { echo "nat_rule: cannot add the rule $*" >&2; exit 2; }
}

# others_start HOST:FIRST-LAST: another listener on every port of the range, beside the one of
# listener_start (a process holds at most 20,000 descriptors); returns once all of them listen.
others_start() {
    rm -f "$netns_work/others.ready"
    # Its lifetime ends it should the test end before others_stop.
    "$LISTENER" --lifetime 120 --ready-file "$netns_work/others.ready" "$1" >/dev/null &
    others_pid=$!
    wait_until 60 test -s "$netns_work/others.ready" ||
        { echo "FAIL: the other listeners did not start on $1" >&2; exit 1; }
}

others_stop() {
    kill -TERM "$others_pid"
    wait "$others_pid"
    others_pid=
}

# fastest_ms OUT RUNS [ARGS...]: the shortest wall time of RUNS runs of portcheck ARGS, in
# $fastest_ms; the last run's output stays in OUT.
fastest_ms() {
    local out=$1 runs=$2 run
    shift 2
    fastest_ms=
    for ((run = 1; run <= runs; run++)); do
        timed_run "$out" "$@"
        if [ -z "$fastest_ms" ] || [ "$elapsed_ms" -lt "$fastest_ms" ]; then
            fastest_ms=$elapsed_ms
        fi
    done
}
