#!/bin/bash
# Probes that meet each other, or themselves, never count as a server, whether they belong to one
# run or to two or three runs at once. With a source port range of two ports, a probe from port 40001 to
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

# Under Wine every run costs a start of its own. PROBES_MEET_RUNS sets another number (a hunt).
runs=${PROBES_MEET_RUNS:-$([ -n "${EMULATOR:-}" ] && echo 20 || echo 150)}
{
    banner
    count_line 2
    command_line_block 40000 "$refused" 40001 "$refused"
    end_block command-line
    pause_prompt
} >"$netns_work/expected"

# rounds PROCESSES: $runs rounds of PROCESSES runs of `portcheck 40000 40001` side by side. With
# three, six probes share four address pairs: a probe may find no source port free (error
# 10049, a shortage, counted), but none reads OK.
rounds() {
    local processes=$1 run p short=0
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
            if [ "$processes" -eq 3 ] && grep -q -- '->  FAILED (error 10049)' "$netns_work/out.$p"; then
                short=$((short + 1))
                ! grep -q -- '->  OK' "$netns_work/out.$p" ||
                    fail "$processes at once, run $run, process $p: a port read OK"
                continue
            fi
            expect_file_equals "$netns_work/out.$p" "$netns_work/expected" \
                "$processes at once, run $run, process $p"
        done
        [ "$failures" -eq 0 ] || return
    done
    echo "$processes at once: $runs rounds, $short runs short of a source port"
}

rounds 1
rounds 2
rounds 3

finish
