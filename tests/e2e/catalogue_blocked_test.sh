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

# Per group: port, how it is made to fail (open, closed: nothing listens, or a netns_block way),
# and the status the report gives it.
new=(
    22698 open OK
    37659 drop "$timed_out"
    37675 closed "$refused"
    40100 open OK
    40200 host-unreachable 'host unreachable'
)
alt=(
    22698 open OK
    37659 open OK
    37675 open OK
)
merb=(
    9445 net-unreachable 'network unreachable'
    23443 open OK
    9990 reset "$refused"
    9991 drop "$timed_out"
    9440 open OK
    9514 closed "$refused"
)

endpoints=()
# arrange HOST TRIPLES...: sets each port up; leaves group_block's PORT STATUS pairs in $pairs.
arrange() {
    local host=$1
    shift
    pairs=()
    while [ "$#" -ge 3 ]; do
        case $2 in
            open) endpoints+=("$host:$1") ;;
            closed) ;;
            *) netns_block "$host" "$1" "$2" ;;
        esac
        pairs+=("$1" "$3")
        shift 3
    done
}
# The pairs are read through catalogue_report's namerefs.
arrange "$HOST_NEW" "${new[@]}"
# shellcheck disable=SC2034
new_pairs=("${pairs[@]}")
arrange "$HOST_ALT" "${alt[@]}"
# shellcheck disable=SC2034
alt_pairs=("${pairs[@]}")
arrange "$HOST_MERB" "${merb[@]}"
# shellcheck disable=SC2034
merb_pairs=("${pairs[@]}")
listener_start "${endpoints[@]}"

timed_run "$netns_work/out"
listener_stop

catalogue_report new_pairs alt_pairs merb_pairs >"$netns_work/expected"

[ "$status" -eq 0 ] || fail "exit code $status, expected 0"
expect_file_equals "$netns_work/out" "$netns_work/expected" "report"
expect_nothing_sent
# One time-out for all dropped ports.
limit_ms=$(run_limit_ms 3000)
[ "$elapsed_ms" -ge 3000 ] || fail "run took ${elapsed_ms} ms, shorter than the time-out"
[ "$elapsed_ms" -lt "$limit_ms" ] || fail "run took ${elapsed_ms} ms, expected under ${limit_ms} ms"

finish
