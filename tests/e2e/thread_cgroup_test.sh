#!/bin/bash
# Limits of a control group of the test's own. A pids limit of 1 (no thread beside the main one)
# lifted after half a second, the catalogue all dropped: the run costs at most one time-out more
# than without the limit. A memory limit of 256 MiB over 10,000 dropped ports: fewer probes at
# once, and the whole report with exit code 0, never the kernel's out-of-memory kill.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=netns.sh
. "$(dirname "$0")/netns.sh"
# shellcheck source=cgroup_lib.sh
. "$(dirname "$0")/cgroup_lib.sh"
netns_enter "$@"

[ -z "${EMULATOR:-}" ] || netns_skip "control groups are a Linux matter"
real_portcheck=$PORTCHECK
PORTCHECK=$netns_work/grouped
ran=0

# The pids limit.
if cgroup_make pids; then
    netns_catalogue_dropped
    cgroup_wrapper "$PORTCHECK" "$real_portcheck"
    echo 1 >"$cgroup_dir/pids.max"
    # The shortage's end is a time: half a second after the start.
    { sleep 0.5 && echo max >"$cgroup_dir/pids.max"; } &
    lifter=$!
    timed_run "$netns_work/out"
    wait "$lifter"
    [ "$status" -eq 0 ] || fail "pids limit 1 for 0.5 s: exit code $status, expected 0"
    expect_file_equals "$netns_work/out" "$netns_work/expected" "pids limit 1 for 0.5 s: report"
    limit_ms=$((2 * probe_timeout_ms + 300))
    [ "$elapsed_ms" -lt "$limit_ms" ] ||
        fail "pids limit 1 for 0.5 s: run took ${elapsed_ms} ms, expected under ${limit_ms} ms"
    echo "pids limit 1 for 0.5 s (cgroup v$cgroup_version): ${elapsed_ms} ms"
    cgroup_remove
    ran=1
else
    echo "no pids controller for a group of the test's own: that part is skipped"
fi

# The memory limit.
if cgroup_make memory; then
    ports=() pairs=() closed_ports=()
    for ((port = 20001; port <= 30000; port++)); do
        ports+=("$port")
        pairs+=("$port" "$timed_out")
    done
    netns_block "$HOST_NEW" 20001-30000 drop
    command_line_report "${pairs[@]}" >"$netns_work/expected"
    cgroup_wrapper "$PORTCHECK" "$real_portcheck"
    if [ "$cgroup_version" = 2 ]; then
        echo 256M >"$cgroup_dir/memory.max"
    else
        echo 256M >"$cgroup_dir/memory.limit_in_bytes"
    fi
    timed_run "$netns_work/out" "${ports[@]}"
    [ "$status" -eq 0 ] || fail "memory limit 256M: exit code $status, expected 0"
    expect_file_equals "$netns_work/out" "$netns_work/expected" "memory limit 256M: report"
    # Not by luck: the group never came to its limit (where the kernel reclaims, and kills when
    # it cannot).
    if [ "$cgroup_version" = 2 ]; then
        at_limit=$(awk '$1 == "max" { print $2 }' "$cgroup_dir/memory.events")
    else
        at_limit=$(cat "$cgroup_dir/memory.failcnt")
    fi
    [ "${at_limit:-0}" -eq 0 ] ||
        fail "memory limit 256M: the group came to its limit $at_limit times"
    echo "memory limit 256M (cgroup v$cgroup_version), 10,000 dropped: ${elapsed_ms} ms"
    cgroup_remove
    ran=1
else
    echo "no memory controller for a group of the test's own: that part is skipped"
fi

[ "$ran" -eq 1 ] || netns_skip "no pids or memory controller for a group of the test's own"
finish
