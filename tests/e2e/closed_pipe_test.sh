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

# Each reader with the first output it must have received: head takes one byte of the banner,
# true leaves before the program starts, so that every write of the run meets a closed pipe.
readers=("head -c 1" "true")
received=(" " "")
for i in "${!readers[@]}"; do
    # shellcheck disable=SC2086  # EMULATOR and the readers are commands with their arguments
    {
        [ "${readers[i]}" != true ] || sleep 0.5
        watchdog 60 env --default-signal=PIPE ${EMULATOR:-} "$PORTCHECK" </dev/null
    } | ${readers[i]} >"$netns_work/first"
    status=${PIPESTATUS[0]}
    [ "$status" -eq 0 ] || fail "reader '${readers[i]}': exit code $status, expected 0"
    [ "$(cat "$netns_work/first")" = "${received[i]}" ] ||
        fail "reader '${readers[i]}' got '$(cat "$netns_work/first")', expected '${received[i]}'"
done

finish
