#!/bin/bash
# Port texts that the resolver reads as numbers, blanks and a sign included: one outside 0 to
# 65535 is refused and never wraps round to another port, one inside reaches its port. The ports
# that a wrap would reach (4464, 80) have listeners, so a wrap would show as OK.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=netns.sh
. "$(dirname "$0")/netns.sh"
netns_enter "$@"

bad_port='DNS/address error 10109'
# Argument, then its status.
cases=(
    +70000 "$bad_port"
    " 70000" "$bad_port"
    $'\t70000' "$bad_port"
    " 135536" "$bad_port"
    +65536 "$bad_port"
    -4294967216 "$bad_port"
    -65456 "$bad_port"
    " 80" OK
    +80 OK
    0443 OK
)
listener_start "$HOST_NEW:80" "$HOST_NEW:443" "$HOST_NEW:4464"

ports=()
for ((i = 0; i < ${#cases[@]}; i += 2)); do ports+=("${cases[i]}"); done
run_portcheck "$netns_work/out" "${ports[@]}"
listener_stop

{
    banner
    count_line "${#ports[@]}"
    command_line_block "${cases[@]}"
    end_block command-line
    pause_prompt
} >"$netns_work/expected"

[ "$status" -eq 0 ] || fail "exit code $status, expected 0"
expect_file_equals "$netns_work/out" "$netns_work/expected" "report"
expect_nothing_sent
[ "$listener_connections" = 3 ] ||
    fail "the listeners accepted ${listener_connections:-no count of} connections, expected 3"

finish
