#!/bin/bash
# Under a hard descriptor limit of 64 the catalogue's probes still run at once: with every port
# dropped the run takes one time-out, not one a port. Under a limit of 16, the descriptors that
# are free carry probes at once, one socket each, a few held back for the brief queries about
# meetings: 1,000 ports, 20 of them dropped, take a time-out for each round.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=netns.sh
. "$(dirname "$0")/netns.sh"
netns_enter "$@"

# Wine needs descriptors of its own; the Windows build has no descriptor limit to meet.
[ -z "${EMULATOR:-}" ] || netns_skip "the descriptor limit is a POSIX matter"
command -v prlimit >/dev/null || netns_skip "prlimit is not installed"

netns_catalogue_dropped

real_portcheck=$PORTCHECK
PORTCHECK=$netns_work/limited
printf '#!/bin/sh\nexec prlimit --nofile=64:64 "%s" "$@"\n' "$real_portcheck" >"$PORTCHECK"
chmod +x "$PORTCHECK"
timed_run "$netns_work/out"

[ "$status" -eq 0 ] || fail "exit code $status, expected 0"
expect_file_equals "$netns_work/out" "$netns_work/expected" "report"
[ "$elapsed_ms" -ge "$probe_timeout_ms" ] ||
    fail "run took ${elapsed_ms} ms, shorter than the time-out"
[ "$elapsed_ms" -lt $((probe_timeout_ms * 3 / 2)) ] ||
    fail "run took ${elapsed_ms} ms, expected one time-out"

# 1,000 ports: every fiftieth dropped, the other odd ones open, the rest refused.
ports=() pairs=() open=() closed_ports=()
for ((port = 20001; port <= 21000; port++)); do
    ports+=("$port")
    if ((port % 50 == 0)); then
        netns_block "$HOST_NEW" "$port" drop
        pairs+=("$port" "$timed_out")
    elif ((port % 2 == 1)); then
        open+=("$HOST_NEW:$port")
        pairs+=("$port" OK)
    else
        pairs+=("$port" "$refused")
    fi
done
command_line_report "${pairs[@]}" >"$netns_work/expected"
listener_start "${open[@]}"
# Only the standard streams go on to the program, as a service manager leaves them: the test's
# own descriptors would take the probes' place.
export LIMITED_PORTCHECK=$real_portcheck
cat >"$PORTCHECK" <<'WRAPPER'
#!/bin/bash
closes=
for fd in /proc/self/fd/*; do
    fd=${fd##*/}
    [ "$fd" -gt 2 ] && closes+=" $fd>&-"
done
eval "exec prlimit --nofile=16:16 \"\$LIMITED_PORTCHECK\" \"\$@\" $closes"
WRAPPER
timed_run "$netns_work/out" "${ports[@]}"
listener_stop
[ "$status" -eq 0 ] || fail "--nofile=16: exit code $status, expected 0"
expect_file_equals "$netns_work/out" "$netns_work/expected" "--nofile=16: report"
# The dropped ports in rounds of as many probes as the free descriptors carry (the three standard
# streams open, one spare, one for the queries), the brief probes beside them. What is measured
# is the number of rounds: the limit leaves almost a whole time-out of room, and one round more
# breaks it.
shared=$((16 - 3 - 1))
at_once=$((shared - 1))
rounds=$(((20 + at_once - 1) / at_once))
limit_ms=$(((rounds + 1) * probe_timeout_ms - 100))
[ "$elapsed_ms" -lt "$limit_ms" ] ||
    fail "--nofile=16: run took ${elapsed_ms} ms, expected under ${limit_ms} ms"
echo "--nofile=16, 1000 ports: ${elapsed_ms} ms"

finish
