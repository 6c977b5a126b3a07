#!/bin/bash
# Under a cap on the address space (prlimit --as=1000M) the catalogue, and 2,000 dropped ports,
# give the whole report with exit code 0: the threads' allocations and stacks fit into the cap.
# Under a cap of 100 MiB, four dropped ports still take one time-out.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=netns.sh
. "$(dirname "$0")/netns.sh"
netns_enter "$@"

[ -z "${EMULATOR:-}" ] || netns_skip "the address-space limit is a POSIX matter"
command -v prlimit >/dev/null || netns_skip "prlimit is not installed"

real_portcheck=$PORTCHECK
PORTCHECK=$netns_work/capped
printf '#!/bin/sh\nexec prlimit --as=1000000000 "%s" "$@"\n' "$real_portcheck" >"$PORTCHECK"
chmod +x "$PORTCHECK"

# The catalogue, every port refused.
statuses=()
while read -r _; do statuses+=("$refused"); done < <(catalogue_targets)
catalogue_report statuses >"$netns_work/expected"
run_portcheck "$netns_work/out"
[ "$status" -eq 0 ] || fail "catalogue: exit code $status, expected 0"
expect_file_equals "$netns_work/out" "$netns_work/expected" "catalogue: report"

ports=() pairs=()
for ((port = 20001; port <= 22000; port++)); do
    ports+=("$port")
    pairs+=("$port" "$timed_out")
done
netns_block "$HOST_NEW" 20001-22000 drop
closed_ports=()
command_line_report "${pairs[@]}" >"$netns_work/expected"
run_portcheck "$netns_work/out" "${ports[@]}"
[ "$status" -eq 0 ] || fail "2,000 dropped ports: exit code $status, expected 0"
expect_file_equals "$netns_work/out" "$netns_work/expected" "2,000 dropped ports: report"

# Under a small cap the heap's reserve is a share of it: four dropped ports still run at once.
printf '#!/bin/sh\nexec prlimit --as=%s "%s" "$@"\n' $((100 << 20)) "$real_portcheck" >"$PORTCHECK"
ports=() pairs=() closed_ports=()
for ((port = 20001; port <= 20004; port++)); do
    ports+=("$port")
    pairs+=("$port" "$timed_out")
done
command_line_report "${pairs[@]}" >"$netns_work/expected"
timed_run "$netns_work/out" "${ports[@]}"
[ "$status" -eq 0 ] || fail "100 MiB, 4 dropped ports: exit code $status, expected 0"
expect_file_equals "$netns_work/out" "$netns_work/expected" "100 MiB, 4 dropped ports: report"
limit_ms=$(run_limit_ms "$probe_timeout_ms")
[ "$elapsed_ms" -lt "$limit_ms" ] ||
    fail "100 MiB, 4 dropped ports: run took ${elapsed_ms} ms, expected under ${limit_ms} ms"
echo "100 MiB, 4 dropped ports: ${elapsed_ms} ms"

finish
