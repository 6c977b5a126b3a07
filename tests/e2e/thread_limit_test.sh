#!/bin/bash
# A user allowed no thread beside the main one (prlimit --nproc=1), or one (--nproc=2): the
# catalogue, every port open and then two of them dropped, still gives every port its verdict
# and the whole report, byte for byte the report without the limit, with exit code 0.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=netns.sh
. "$(dirname "$0")/netns.sh"
netns_enter "$@"

[ -z "${EMULATOR:-}" ] || netns_skip "the process limit is a POSIX matter"
for tool in prlimit setpriv; do
    command -v "$tool" >/dev/null || netns_skip "$tool is not installed"
done
# Root is not held to the process limit: the program runs as a user of its own, which no other
# process has (the limit counts every thread of the user).
user=$((200000 + $$))
! pgrep -u "$user" >/dev/null || netns_skip "user $user has processes"

real_portcheck=$PORTCHECK
PORTCHECK=$netns_work/limited
# as_user [LIMIT]: makes PORTCHECK run the program as the user, under prlimit --nproc=LIMIT.
as_user() {
    local limit=()
    [ "$#" -eq 0 ] || limit=(prlimit "--nproc=$1")
    printf '#!/bin/sh\nexec setpriv --reuid=%s --regid=%s --clear-groups %s "%s" "$@"\n' \
        "$user" "$user" "${limit[*]}" "$real_portcheck" >"$PORTCHECK"
    chmod +x "$PORTCHECK"
}

# Per group the listener's endpoints and group_block's PORT STATUS pairs; in the second round
# one port of the first group and one of the last are dropped.
for round in open two-dropped; do
    endpoints=() new=() alt=() merb=()
    for port in "${catalogue_new_ports[@]}"; do
        if [ "$round" = two-dropped ] && [ "$port" = 40100 ]; then
            netns_block "$HOST_NEW" "$port" drop
            new+=("$port" "$timed_out")
        else
            endpoints+=("$HOST_NEW:$port") new+=("$port" OK)
        fi
    done
    for port in "${catalogue_alt_ports[@]}"; do endpoints+=("$HOST_ALT:$port") alt+=("$port" OK); done
    for port in "${catalogue_merb_ports[@]}"; do
        if [ "$round" = two-dropped ] && [ "$port" = 9991 ]; then
            netns_block "$HOST_MERB" "$port" drop
            merb+=("$port" "$timed_out")
        else
            endpoints+=("$HOST_MERB:$port") merb+=("$port" OK)
        fi
    done
    catalogue_report new alt merb >"$netns_work/expected"
    listener_start "${endpoints[@]}"

    as_user
    run_portcheck "$netns_work/unlimited"
    [ "$status" -eq 0 ] || fail "$round, no limit: exit code $status, expected 0"
    expect_file_equals "$netns_work/unlimited" "$netns_work/expected" "$round, no limit: report"
    for limit in 1 2; do
        as_user "$limit"
        run_portcheck "$netns_work/out"
        [ "$status" -eq 0 ] || fail "$round, --nproc=$limit: exit code $status, expected 0"
        expect_file_equals "$netns_work/out" "$netns_work/unlimited" "$round, --nproc=$limit: report"
    done
    listener_stop
done

finish
