#!/bin/bash
# Under a hard descriptor limit of 64 the catalogue's probes still run at once: with every port
# dropped the run takes one time-out, not one a port.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=netns.sh
. "$(dirname "$0")/netns.sh"
netns_enter "$@"

# Wine needs descriptors of its own; the Windows build has no descriptor limit to meet.
[ -z "${EMULATOR:-}" ] || netns_skip "the descriptor limit is a POSIX matter"
command -v prlimit >/dev/null || netns_skip "prlimit is not installed"

statuses=()
while read -r _ host port; do
    netns_block "$host" "$port" drop
    statuses+=("$timed_out")
done < <(catalogue_targets)
catalogue_report statuses >"$netns_work/expected"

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

finish
