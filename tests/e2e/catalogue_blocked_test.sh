#!/bin/bash
# The built-in catalogue with open, refused, dropped and unreachable ports spread over the groups:
# every failure carries its reason, failed groups list their required ports, an all-open group in
# between still says OK, and the run ends with both advisories and the closed ports in catalogue
# order. The probes run at once, so two dropped ports cost one time-out, not two.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=netns.sh
. "$(dirname "$0")/netns.sh"
netns_enter "$@"

# How the ports are made to fail, taken in turn by the ports of every group but the second (when
# there are three groups or more, the second is all open, in between failed ones): open, closed
# (nothing listens), or a netns_block way; and the status the report gives each.
ways=(open drop closed open host-unreachable net-unreachable open reset drop open closed)
declare -A status_of=(
    [open]=OK [closed]=$refused [drop]=$timed_out [reset]=$refused
    [host-unreachable]='host unreachable' [net-unreachable]='network unreachable'
)
all_open_group=$([ "${#catalogue_names[@]}" -ge 3 ] && echo 1 || echo -1)

endpoints=() statuses=()
turn=0
while read -r g host port; do
    way=open
    if [ "$g" -ne "$all_open_group" ]; then
        way=${ways[turn % ${#ways[@]}]}
        turn=$((turn + 1))
    fi
    case $way in
        open) endpoints+=("$host:$port") ;;
        closed) ;;
        *) netns_block "$host" "$port" "$way" ;;
    esac
    statuses+=("${status_of[$way]}")
done < <(catalogue_targets)
listener_start "${endpoints[@]}"

run_catalogue_compared statuses
# One time-out for all dropped ports.
limit_ms=$(run_limit_ms "$probe_timeout_ms")
[ "$elapsed_ms" -ge "$probe_timeout_ms" ] || fail "run took ${elapsed_ms} ms, shorter than the time-out"
[ "$elapsed_ms" -lt "$limit_ms" ] || fail "run took ${elapsed_ms} ms, expected under ${limit_ms} ms"

finish
