#!/bin/bash
# The built-in catalogue with every port reachable: each port, each group and the run say OK,
# there is no closed-ports line, and the probes send nothing to the listeners.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=netns.sh
. "$(dirname "$0")/netns.sh"
netns_enter "$@"

# A listener on every port of the catalogue, and the status each gets.
endpoints=() statuses=()
while read -r _ host port; do
    endpoints+=("$host:$port") statuses+=(OK)
done < <(catalogue_targets)
listener_start "${endpoints[@]}"

run_catalogue_compared statuses
# An open port answers at once: the run must not wait for the time-out.
limit_ms=$(run_limit_ms 1000)
[ "$elapsed_ms" -lt "$limit_ms" ] || fail "run took ${elapsed_ms} ms, expected under ${limit_ms} ms"

finish
