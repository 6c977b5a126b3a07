#!/bin/bash
# The built-in catalogue with every port reachable: each port, each group and the run say OK,
# there is no closed-ports line, and the probes send nothing to the listeners.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=netns.sh
. "$(dirname "$0")/netns.sh"
netns_enter "$@"

# Per group the listener's endpoints and group_block's PORT STATUS pairs.
endpoints=() new=() alt=() merb=()
for port in "${catalogue_new_ports[@]}"; do endpoints+=("$HOST_NEW:$port") new+=("$port" OK); done
for port in "${catalogue_alt_ports[@]}"; do endpoints+=("$HOST_ALT:$port") alt+=("$port" OK); done
for port in "${catalogue_merb_ports[@]}"; do
    endpoints+=("$HOST_MERB:$port") merb+=("$port" OK)
done
listener_start "${endpoints[@]}"

timed_run "$netns_work/out"
listener_stop

catalogue_report new alt merb >"$netns_work/expected"

[ "$status" -eq 0 ] || fail "exit code $status, expected 0"
expect_file_equals "$netns_work/out" "$netns_work/expected" "report"
expect_nothing_sent
# An open port answers at once: the run must not wait for the time-out.
limit_ms=$(run_limit_ms 1000)
[ "$elapsed_ms" -lt "$limit_ms" ] || fail "run took ${elapsed_ms} ms, expected under ${limit_ms} ms"

finish
