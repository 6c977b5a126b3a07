#!/bin/bash
# Probes that meet each other, or themselves, never count as a server, whether they belong to one
# run or to two runs at once. With a source port range of two ports, a probe from port 40001 to
# 40000 and one from 40000 to 40001 can complete a simultaneous open with each other, and a probe
# can meet itself: nothing listens, so both ports are refused in every run.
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
    command_line_block 40000 "$refused" 40001 "$refused"
    end_block command-line
    pause_prompt
} >"$netns_work/expected"

# rounds PROCESSES: $runs rounds of PROCESSES runs of `portcheck 40000 40001` side by side.
rounds() {
    local processes=$1 run p
    for ((run = 1; run <= runs; run++)); do
        for ((p = 1; p <= processes; p++)); do
            (
                run_portcheck "$netns_work/out.$p" 40000 40001
                echo "$status" >"$netns_work/status.$p"
            ) &
        done
        wait
        for ((p = 1; p <= processes; p++)); do
            status=$(cat "$netns_work/status.$p")
            [ "$status" -eq 0 ] || fail "$processes at once, run $run: exit code $status"
            expect_file_equals "$netns_work/out.$p" "$netns_work/expected" \
                "$processes at once, run $run, process $p"
        done
        [ "$failures" -eq 0 ] || return
    done
}

rounds 1
rounds 2

finish
