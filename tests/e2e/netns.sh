# shellcheck shell=bash disable=SC2034  # sets variables for the tests that source it
# Network sandbox for the end-to-end tests, sourced after lib.sh. A test calls netns_enter first:
# the script then runs again inside a network namespace of its own, where only loopback exists.
# In there it may block ports with nftables (netns_block) and stand in for the service's hosts
# with the listener (listener_start, listener_stop). Nothing here touches the machine's own
# network or ruleset, and nothing can reach a name server: the namespace has no route out.
#
# Tests that source this file must not set an EXIT trap of their own; they get a work folder in
# $netns_work that is removed on exit. Extra environment, beside lib.sh's:
#   LISTENER     the native listener (CMake passes it); when it is missing the helper compiles
#                tests/support/listener.cpp with the host's C++ compiler into the work folder
#   WINE_PREFIX  the Wine prefix that EMULATOR runs in (Windows build only)

. "$(dirname "${BASH_SOURCE[0]}")/../support/wine_overlay.sh"

readonly netns_table=portcheck_test
netns_work=
listener_pid=
listener_wrapper=()  # a command that the listener runs under, such as taskset
listener_bytes=
listener_connections=
netns_wineserver=
netns_stop_pids=()  # servers a test started in the namespace, stopped by their PIDs on exit

netns_skip() {
    echo "SKIP: $*"
    exit "$SKIP"
}

# netns_enter [ARGS...]: runs the calling script again, with ARGS, in a new network namespace, or
# prepares the namespace when it is already inside. Skips when the sandbox cannot be had.
netns_enter() {
    if [ -n "${NETNS_OUTER:-}" ]; then
        netns_prepare
        return
    fi
    [ "$(id -u)" -eq 0 ] || netns_skip "needs root for network namespaces and nftables"
    local tool
    for tool in unshare ip nft; do
        command -v "$tool" >/dev/null || netns_skip "$tool is not installed"
    done
    local host
    # shellcheck disable=SC2154  # lib.sh has read the catalogue
    for host in "${catalogue_hosts[@]}"; do
        # Anything else would be a name to resolve or an address outside the sandbox.
        [[ $host =~ ^127\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}$ ]] ||
            netns_skip "host $host is not a loopback address"
    done
    # Wine needs a mount namespace as well, for a prefix and a wineserver of its own.
    local -a flags=(--net)
    [ -z "${EMULATOR:-}" ] || flags+=(--mount)
    unshare "${flags[@]}" true 2>/dev/null || netns_skip "unshare ${flags[*]} is not permitted here"
    NETNS_OUTER=$(readlink /proc/self/ns/net)
    export NETNS_OUTER
    exec unshare "${flags[@]}" -- "${BASH:-bash}" "$0" "$@"
}

netns_prepare() {
    # The one guard that keeps rules off the machine's own ruleset.
    if [ "$(readlink /proc/self/ns/net)" = "$NETNS_OUTER" ]; then
        echo "FAIL: not inside a network namespace of the test's own" >&2
        exit 1
    fi
    netns_work=$(mktemp -d)
    trap netns_cleanup EXIT

    ip link set lo up || netns_skip "cannot bring up loopback"
    local host
    # shellcheck disable=SC2154  # lib.sh has read the catalogue
    for host in "${catalogue_hosts[@]}"; do
        # Linux routes all of 127.0.0.0/8 to the host once lo is up; add an address only where
        # that is not so.
        ip route get "$host" 2>/dev/null | grep -q '^local ' ||
            ip addr add "$host/8" dev lo || netns_skip "cannot add $host to loopback"
    done

    nft add table inet "$netns_table" 2>/dev/null || netns_skip "nftables is not available"
    nft add chain inet "$netns_table" output \
        '{ type filter hook output priority 0; policy accept; }' ||
        netns_skip "cannot add an nftables output chain"

    netns_find_listener
    [ -z "${EMULATOR:-}" ] || netns_private_wine
}

# netns_block HOST PORT HOW: makes connections from here to HOST:PORT fail; HOW is drop (the
# handshake times out), reset (refused), host-unreachable or net-unreachable (ICMP errors).
netns_block() {
    local verdict
    case $3 in
        drop) verdict=drop ;;
        reset) verdict="reject with tcp reset" ;;
        host-unreachable | net-unreachable) verdict="reject with icmp type $3" ;;
        *)
            echo "netns_block: unknown way $3" >&2
            exit 2
            ;;
    esac
    # Only a connection's first SYN: a probe elsewhere whose source port is PORT (a blocked port
    # of the ephemeral range) gets its server's answer.
    # shellcheck disable=SC2086  # the verdict is several nft words
    nft add rule inet "$netns_table" output ip daddr "$1" tcp dport "$2" \
        'tcp flags & (syn | ack) == syn' $verdict ||
        { echo "netns_block: cannot add the rule for $1:$2" >&2; exit 2; }
}

# netns_drop_ports N: the command line's ports 20001 to 20000+N in $ports, all of them taken to be
# dropped, and the report of a run over them in $netns_work/expected.
netns_drop_ports() {
    ports=() pairs=() closed_ports=()
    local port
    for ((port = 20001; port <= 20000 + $1; port++)); do
        ports+=("$port")
        pairs+=("$port" "$timed_out")
    done
    command_line_report "${pairs[@]}" >"$netns_work/expected"
}

# netns_check_run WHAT LIMIT_MS [FINAL_TEXT]: runs the program over $ports and checks its exit
# code, its whole report against $netns_work/expected and that it took less than LIMIT_MS. With
# FINAL_TEXT (a sed pattern), a port's line may read it instead of the time-out.
netns_check_run() {
    timed_run "$netns_work/out" "${ports[@]}"
    [ "$status" -eq 0 ] || fail "$1: exit code $status, expected 0"
    if [ -n "${3:-}" ]; then
        sed -e "s/FAILED ($3)/FAILED ($timed_out)/" "$netns_work/out" >"$netns_work/out.final"
        mv "$netns_work/out.final" "$netns_work/out"
    fi
    expect_file_equals "$netns_work/out" "$netns_work/expected" "$1: report"
    # shellcheck disable=SC2154  # timed_run (lib.sh) sets it
    [ "$elapsed_ms" -lt "$2" ] || fail "$1: run took ${elapsed_ms} ms, expected under $2 ms"
    echo "$1: ${elapsed_ms} ms"
}

# netns_catalogue_dropped: every port of the catalogue dropped; the report of a run then in
# $netns_work/expected, and each port's status in $statuses.
netns_catalogue_dropped() {
    local _ host port
    statuses=()
    while read -r _ host port; do
        netns_block "$host" "$port" drop
        statuses+=("$timed_out")
    done < <(catalogue_targets)
    catalogue_report statuses >"$netns_work/expected"
}

netns_find_listener() {
    if [ -n "${LISTENER:-}" ] && [ -x "$LISTENER" ]; then
        return
    fi
    local source compiler
    source="$(cd "$(dirname "${BASH_SOURCE[0]}")/../support" && pwd)/listener.cpp"
    compiler=$(command -v "${HOST_CXX:-c++}" || command -v g++ || command -v clang++) ||
        netns_skip "no listener and no host C++ compiler to build one"
    LISTENER=$netns_work/listener
    "$compiler" -std=c++20 -O1 -o "$LISTENER" "$source" || netns_skip "cannot build the listener"
}

# listener_start HOST:PORT...: one listener on all of them, run under listener_wrapper; returns
# once every socket listens.
listener_start() {
    # Removed here, not truncated by the redirection below: the background job may open its
    # output only after the wait below has read the previous listener's "ready".
    rm -f "$netns_work/listener.counts" "$netns_work/listener.out"
    "${listener_wrapper[@]}" "$LISTENER" --counts "$netns_work/listener.counts" "$@" >"$netns_work/listener.out" &
    listener_pid=$!
    local tries=0
    # The output file may not be there yet; the bound is for a listener that hangs, with room
    # for 20,000 sockets on a loaded machine.
    until grep -qx ready "$netns_work/listener.out" 2>/dev/null; do
        if ! kill -0 "$listener_pid" 2>/dev/null || [ "$tries" -ge 1200 ]; then
            echo "FAIL: the listener did not start on $*" >&2
            exit 1
        fi
        tries=$((tries + 1))
        sleep 0.05
    done
}

# listener_stop: stops the listener and sets listener_bytes to the number of bytes it received and
# listener_connections to the number of connections it accepted (both empty when it wrote none).
listener_stop() {
    kill -TERM "$listener_pid"
    wait "$listener_pid"
    local status=$?
    listener_pid=
    [ "$status" -eq 0 ] || fail "the listener ended with status $status"
    listener_bytes='' listener_connections=''
    {
        read -r listener_bytes
        read -r listener_connections
    } 2>/dev/null <"$netns_work/listener.counts"
}

# Every Wine process here must use a wineserver inside this namespace: the wineserver makes the
# sockets, so one that another test started outside would connect from the machine's namespace.
# An overlay on the prefix, seen only in this mount namespace, gives the prefix another device
# and inode, hence a wineserver of its own, and keeps every write away from the shared prefix.
netns_private_wine() {
    if [ -z "${WINE_PREFIX:-}" ] || [ ! -d "$WINE_PREFIX" ]; then
        netns_skip "no Wine prefix"
    fi
    local layers=$netns_work/wine-layers
    mkdir "$layers"
    wine_overlay_lay "$WINE_PREFIX" "$layers" ||
        netns_skip "cannot lay an overlay over the Wine prefix"
    netns_wineserver="$(dirname "${PORTCHECK_WINE:-/usr/lib/wine/wine64}")/wineserver"
    # One server for the whole test, kept running until the clean-up: Debian's starts with -p0
    # and ends with its last process, and a run that started while it was ending lost its
    # connection and exited with 1 and no output (docs/measurements.md); two runs that started
    # Wine at the same moment, each the first client of a server, gave no report now and then.
    WINEPREFIX=$WINE_PREFIX "$netns_wineserver" -p ||
        netns_skip "cannot start a wineserver for the private prefix"
}

netns_cleanup() {
    [ -z "$listener_pid" ] || kill -TERM "$listener_pid" 2>/dev/null
    local pid
    for pid in "${netns_stop_pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
    term_stop
    if [ -n "$netns_wineserver" ]; then
        wine_overlay_remove "$WINE_PREFIX" "$netns_work/wine-layers" "$netns_wineserver"
    fi
    wait 2>/dev/null
    rm -rf "$netns_work"
}

# expect_nothing_sent: after listener_stop, no listener has received a single byte.
expect_nothing_sent() {
    [ "$listener_bytes" = 0 ] ||
        fail "the listeners received ${listener_bytes:-no count of} bytes, expected 0"
}
