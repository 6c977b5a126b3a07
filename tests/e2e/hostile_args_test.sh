#!/bin/bash
# Arguments that no user means as a port, all on one command line: each one gets exactly one port
# line with its text as typed and a true status. A text the resolver cannot use is refused
# (10109), a number above 65535 never wraps round to another port, and nothing of an argument
# reaches a shell or a format string.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=netns.sh
. "$(dirname "$0")/netns.sh"
netns_enter "$@"

# Wine decodes the command line with the locale's character set; pinned, so that what the
# Windows build receives (see high_bytes below) does not depend on who runs the test.
export LC_ALL=C.UTF-8

bad_port='DNS/address error 10109'
pwned=$netns_work/pwned
high_bytes=$(printf '%b' "$(printf '\\x%x' {128..255})")
# The Windows command line holds at most 32,767 characters, program path included: Wine refuses a
# longer one and the program never starts. Its variant gets the longest text that fits.
long_length=$([ -n "${EMULATOR:-}" ] && echo 32000 || echo 100000)
long_digits=$(head -c "$long_length" /dev/zero | tr '\0' 1)

# Argument, then its status. Ports that a misread argument would reach have listeners: 4464 is
# 70000 and the twenty digits taken modulo 65536, 80 and 81 are where "80;..", "80\n81" and a lost
# quote would go. 7003 is the one port that must be probed, so the listener proves it counts.
cases=(
    "" "$refused"
    " " "$bad_port"
    abc "$bad_port"
    -1 "$bad_port"
    0 "$refused"
    65535 "$refused"
    65536 "$bad_port"
    70000 "$bad_port"
    10000000000000004464 "$bad_port"
    "$long_digits" "$bad_port"
    "$high_bytes" "$bad_port"
    "%s%n%x" "$bad_port"
    "80;touch $pwned" "$bad_port"
    "\$(touch $pwned)" "$bad_port"
    "\`touch $pwned\`" "$bad_port"
    ../.. "$bad_port"
    $'80\n81' "$bad_port"
    # The Windows build gets its arguments through one command line with quotes around texts that
    # need them: a quote inside, and a backslash before the closing quote, must come through.
    '"80"' "$bad_port"
    $'8 0\\' "$bad_port"
    7003 OK
)
listener_start "$HOST_NEW:80" "$HOST_NEW:81" "$HOST_NEW:4464" "$HOST_NEW:7003"

arguments=() pairs=()
for ((i = 0; i < ${#cases[@]}; i += 2)); do
    arguments+=("${cases[i]}")
    printed=${cases[i]}
    # Wine turns each byte that is not UTF-8 into U+FFFD, and the ANSI code page has no such
    # character: the program receives "?" for each of them, still a text the resolver refuses.
    # (Under the C locale Wine would cut the argument at its first such byte instead.)
    if [ -n "${EMULATOR:-}" ] && [ "$printed" = "$high_bytes" ]; then
        printed=$(printf '?%.0s' {1..128})
    fi
    pairs+=("$printed" "${cases[i + 1]}")
done

run_portcheck "$netns_work/out" "${arguments[@]}"
listener_stop

{
    banner
    count_line "${#arguments[@]}"
    command_line_block "${pairs[@]}"
    end_block command-line
    pause_prompt
} >"$netns_work/expected"

[ "$status" -eq 0 ] || fail "exit code $status, expected 0"
expect_file_equals "$netns_work/out" "$netns_work/expected" "report"
[ ! -e "$pwned" ] || fail "an argument was run as a shell command"
expect_nothing_sent
[ "$listener_connections" = 1 ] ||
    fail "the listeners accepted ${listener_connections:-no count of} connections, expected 1"

finish
