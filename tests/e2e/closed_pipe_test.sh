#!/bin/bash
# Standard output into a pipe that the reader has closed: the run must still go to its end and
# exit with 0, not die of SIGPIPE, whether the reader took some of the output or none of it.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=netns.sh
. "$(dirname "$0")/netns.sh"
netns_enter "$@"

# A shell that ignored SIGPIPE would pass that on and hide the fault; env puts the default back.
env --default-signal=PIPE true 2>/dev/null || netns_skip "env cannot reset SIGPIPE here"

# reader_gone PIDFILE: true once the process whose ID is in PIDFILE has ended.
# shellcheck disable=SC2317  # run through wait_until
reader_gone() {
    local pid state
    pid=$(cat "$1" 2>/dev/null) && [ -n "$pid" ] || return 1
    state=$(cut -d ' ' -f 3 "/proc/$pid/stat" 2>/dev/null)
    [ -z "$state" ] || [ "$state" = Z ]
}

# Each reader with the first output it must have received: head takes one byte of the banner,
# true leaves before the program starts, so that every write of the run meets a closed pipe.
readers=("head -c 1" "true")
received=(" " "")
for i in "${!readers[@]}"; do
    rm -f "$netns_work/reader"
    # shellcheck disable=SC2086  # EMULATOR and the readers are commands with their arguments
    {
        [ "${readers[i]}" != true ] || wait_until 10 reader_gone "$netns_work/reader"
        watchdog 60 env --default-signal=PIPE ${EMULATOR:-} "$PORTCHECK" </dev/null
    } | sh -c 'echo "$$" >"$0" && exec "$@"' "$netns_work/reader" ${readers[i]} \
        >"$netns_work/first"
    status=${PIPESTATUS[0]}
    [ "$status" -eq 0 ] || fail "reader '${readers[i]}': exit code $status, expected 0"
    [ "$(cat "$netns_work/first")" = "${received[i]}" ] ||
        fail "reader '${readers[i]}' got '$(cat "$netns_work/first")', expected '${received[i]}'"
done

finish
