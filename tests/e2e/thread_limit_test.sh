#!/bin/bash
# A user allowed no thread beside the main one (prlimit --nproc=1), or one (--nproc=2): the
# catalogue, every port open and then two of them dropped, still gives every port its verdict
# and the whole report, byte for byte the report without the limit, with exit code 0. With every
# port dropped and one thread beside the main one, both run probes: a time-out for every two.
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

# The user may not reach into the build folder (a checkout under a private folder): it runs a
# copy in a folder of its own.
program_dir=$(mktemp -d)
chmod 755 "$program_dir"
cp "$PORTCHECK" "$program_dir/portcheck"
chmod 755 "$program_dir/portcheck"
real_portcheck=$program_dir/portcheck
PORTCHECK=$netns_work/limited
# as_user [LIMIT]: makes PORTCHECK run the program as the user, under prlimit --nproc=LIMIT.
as_user() {
    local limit=()
    [ "$#" -eq 0 ] || limit=(prlimit "--nproc=$1")
    printf '#!/bin/sh\nexec setpriv --reuid=%s --regid=%s --clear-groups %s "%s" "$@"\n' \
        "$user" "$user" "${limit[*]}" "$real_portcheck" >"$PORTCHECK"
    chmod +x "$PORTCHECK"
}

# The listener's endpoints and each port's status; in the second round the first group's first
# port and the last group's last are dropped.
mapfile -t targets < <(catalogue_targets)
for round in open two-dropped; do
    endpoints=() statuses=()
    for ((k = 0; k < ${#targets[@]}; k++)); do
        read -r _ host port <<<"${targets[k]}"
        if [ "$round" = two-dropped ] && { [ "$k" -eq 0 ] || [ "$k" -eq $((${#targets[@]} - 1)) ]; }; then
            netns_block "$host" "$port" drop
            statuses+=("$timed_out")
        else
            endpoints+=("$host:$port") statuses+=(OK)
        fi
    done
    catalogue_report statuses >"$netns_work/expected"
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

# Every port dropped, --nproc=2: the main thread and the one worker, ceil(14 / 2) rounds.
netns_catalogue_dropped
as_user 2
timed_run "$netns_work/out"
[ "$status" -eq 0 ] || fail "all dropped, --nproc=2: exit code $status, expected 0"
expect_file_equals "$netns_work/out" "$netns_work/expected" "all dropped, --nproc=2: report"
rounds=$(((${#statuses[@]} + 1) / 2))
limit_ms=$((rounds * probe_timeout_ms + 500))
[ "$elapsed_ms" -lt "$limit_ms" ] ||
    fail "all dropped, --nproc=2: run took ${elapsed_ms} ms, expected under ${limit_ms} ms"
echo "all dropped, --nproc=2: ${elapsed_ms} ms"

rm -rf "$program_dir"
finish
