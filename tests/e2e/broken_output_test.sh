#!/bin/bash
# Standard output that cannot be written: a full device, or no descriptor at all. The run must
# still take every probe and end normally with 0, and a closed standard stream must never be
# handed on to a probe's socket, which would send the report into the connection.
# (A pipe whose reader has gone is closed_pipe_test.sh.)
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=netns.sh
. "$(dirname "$0")/netns.sh"
netns_enter "$@"

# The dropped ports come first: their probes, started first, make the first sockets, which a free
# standard descriptor would become, and hold them for the whole time-out. The open port's
# listener shows whether anything was written into a connection.
dropped_ports=(7202 7203 7204)
open_port=7201
for port in "${dropped_ports[@]}"; do netns_block "$HOST_NEW" "$port" drop; done
listener_start "$HOST_NEW:$open_port"

# How the standard streams are set up before the program starts.
ways=(full closed all-closed)
redirect() {
    case $1 in
        full) exec >/dev/full </dev/null ;;
        closed) exec >&- </dev/null ;;
        all-closed) exec <&- >&- 2>&- ;;
    esac
}

# shellcheck disable=SC2317  # run through wait_until
# program_below PID: true once PID has started the program; its pid is left in $program.
program_below() {
    local children child
    children=$(cat "/proc/$1/task/$1/children" 2>/dev/null)
    for child in $children; do
        [ "$(readlink "/proc/$child/exe")" = "$(readlink -f "$PORTCHECK")" ] || continue
        program=$child
        return 0
    done
    return 1
}

# shellcheck disable=SC2317  # run through wait_until
has_sockets() {
    [ -n "$(sockets_of "$1")" ]
}

# The ways run side by side, each under its own watch for a hang; each writes the time its run
# took to a file of its own, so that the runs are waited for one by one, by process ID. Not with
# `wait -n`: bash 5.2's reaps a child that ends between its check for ended jobs and its blocking
# wait, and then waits for any other child, here the listener, which never ends.
declare -A way_of
for way in "${ways[@]}"; do
    # shellcheck disable=SC2086  # EMULATOR is a command and its arguments
    (
        redirect "$way"
        watchdog 30 ${EMULATOR:-} "$PORTCHECK" "${dropped_ports[@]}" "$open_port"
        status=$?
        echo "$watched_ms" >"$netns_work/$way.ms"
        exit "$status"
    ) &
    way_of[$!]=$way
done

if [ -z "${EMULATOR:-}" ]; then
    for watcher in "${!way_of[@]}"; do
        way=${way_of[$watcher]} program=
        # While the dropped probes wait, their sockets are open: no standard descriptor may be
        # one. (Wine keeps descriptors of its own in the process, a closed stream's number too.)
        wait_until 5 program_below "$watcher"
        if wait_until 2 has_sockets "$program"; then
            standard=$(sockets_of "$program" | grep -E '^[012]:') &&
                fail "$way: a standard descriptor is a socket: $standard"
        else
            fail "$way: no probe socket seen while the run waited"
        fi
    done
fi

limit_ms=$(run_limit_ms "$probe_timeout_ms")
for watcher in "${!way_of[@]}"; do
    wait "$watcher"
    status=$?
    way=${way_of[$watcher]}
    case $status in
        0) ;;
        124) fail "$way: the run hung" ;;
        *) fail "$way: exit status $status, expected 0 (128+N: killed by signal N)" ;;
    esac
    read -r elapsed_ms <"$netns_work/$way.ms" || { fail "$way: no time recorded for the run"; continue; }
    # The dropped ports' time-out bounds the run from below: every probe was waited for.
    [ "$elapsed_ms" -ge "$probe_timeout_ms" ] ||
        fail "$way: run took ${elapsed_ms} ms, shorter than the time-out"
    [ "$elapsed_ms" -lt "$limit_ms" ] ||
        fail "$way: run took ${elapsed_ms} ms, expected under ${limit_ms} ms"
done

listener_stop
expect_nothing_sent
[ "$listener_connections" = "${#ways[@]}" ] ||
    fail "the listener accepted ${listener_connections:-no count of} connections, one a run wanted"

finish
