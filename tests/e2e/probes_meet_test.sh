#!/bin/bash
# Two probes of one run never count as each other's server. With a source port range of two
# ports, probe A (from port 40001 to 40000) and probe B (from 40000 to 40001) can complete a
# simultaneous open with each other, and a probe can meet itself: nothing listens, so both
# ports are refused in every run.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=netns.sh
. "$(dirname "$0")/netns.sh"
netns_enter "$@"

[ "$HOST_NEW" = 127.0.0.1 ] || netns_skip "the probes meet only on the source address 127.0.0.1"
# The range belongs to this namespace alone.
sysctl -q -w net.ipv4.ip_local_port_range="40000 40001" ||
    netns_skip "cannot set the namespace's source port range"

# Under Wine every run costs a start of its own.
runs=$([ -n "${EMULATOR:-}" ] && echo 20 || echo 150)
{
    banner
    count_line 2
    group_block VosnaHostNew "$HOST_NEW" 40000 "$refused" 40001 "$refused"
    end_block command-line
    pause_prompt
} >"$netns_work/expected"

for ((run = 1; run <= runs; run++)); do
    run_portcheck "$netns_work/out" 40000 40001
    [ "$status" -eq 0 ] || fail "run $run: exit code $status, expected 0"
    expect_file_equals "$netns_work/out" "$netns_work/expected" "run $run"
    [ "$failures" -eq 0 ] || break
done

finish
