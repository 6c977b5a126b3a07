#!/bin/bash
# Ports from the command line, tested on the first group's host: each argument is printed as
# typed, repeats are probed twice, texts that are no port fail in the resolver, and the end block
# has no advisory. Every run is compared whole.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=netns.sh
. "$(dirname "$0")/netns.sh"
netns_enter "$@"

listener_start "$HOST_NEW:443" "$HOST_NEW:7002"

# check_run WHAT [PORT STATUS]...: runs the program with the PORTs as its arguments.
check_run() {
    local what=$1
    shift
    local -a pairs=("$@") ports=()
    local i
    for ((i = 0; i < ${#pairs[@]}; i += 2)); do ports+=("${pairs[i]}"); done
    run_portcheck "$netns_work/out" "${ports[@]}"
    closed_ports=()
    command_line_report "${pairs[@]}" >"$netns_work/expected"
    [ "$status" -eq 0 ] || fail "$what: exit code $status, expected 0"
    expect_file_equals "$netns_work/out" "$netns_work/expected" "$what"
}

bad_port='DNS/address error 10109'
# 0443 is port 443 but keeps its zero; nothing listens on 7001; the empty text is port 0; the
# resolver knows no service abc, and 70000 must not wrap round to another port.
check_run "mixed ports" \
    0443 OK 7001 "$refused" 7001 "$refused" "" "$refused" abc "$bad_port" 70000 "$bad_port"
check_run "one open port" 7002 OK

listener_stop
expect_nothing_sent

finish
