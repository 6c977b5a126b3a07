#!/bin/bash
# The whole run under valgrind's memcheck, with open, refused and dropped ports, so every probe
# path and the worker pool are exercised: no memory error, no leak, the same report.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=netns.sh
. "$(dirname "$0")/netns.sh"
[ -z "${EMULATOR:-}" ] || { echo "SKIP: memcheck runs on the native build"; exit "$SKIP"; }
command -v valgrind >/dev/null || { echo "SKIP: valgrind is not installed"; exit "$SKIP"; }
netns_enter "$@"

listener_start "$HOST_NEW:7101"
netns_block "$HOST_NEW" 7103 drop

log="$netns_work/memcheck.log"
valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect,possible \
    --suppressions="$(dirname "$0")/valgrind.supp" \
    --log-file="$log" "$PORTCHECK" 7101 7102 7103 abc </dev/null >"$netns_work/out"
status=$?
listener_stop

[ "$status" -eq 0 ] || { fail "exit code $status under memcheck"; cat "$log" >&2; }
closed_ports=()
{
    banner
    count_line 4
    command_line_block 7101 OK 7102 "$refused" 7103 "$timed_out" \
        abc 'DNS/address error 10109'
    end_block command-line
    pause_prompt
} >"$netns_work/expected"
expect_file_equals "$netns_work/out" "$netns_work/expected" "report under memcheck"
expect_nothing_sent

finish
