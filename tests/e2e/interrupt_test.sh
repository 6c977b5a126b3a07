#!/bin/bash
# Control-C and SIGTERM, while the probes run and while the pause waits for a key: the program
# ends as killed by that signal (a shell sees 128+N), and on a terminal it leaves the cursor
# visible and the terminal settings as they were, though it had hidden the one and changed the
# other for the pause. Under Wine: Control-C on a terminal while the probes run.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=netns.sh
. "$(dirname "$0")/netns.sh"
command -v tmux >/dev/null || netns_skip "tmux is not installed"
env --default-signal=INT true 2>/dev/null || netns_skip "env cannot reset signals"
netns_enter "$@"

# For the probes a dropped port, which keeps them running for the whole time-out; for the pause a
# port that nothing listens on, which gets there at once.
dropped_port=7401
closed_port=7402
netns_block "$HOST_NEW" "$dropped_port" drop

# Where the program runs, when the signal comes, which signal. On the terminal SIGINT is typed as
# Control-C, which reaches every process in the foreground; elsewhere signals are sent by kill.
cases=(
    terminal probes INT
    terminal probes TERM
    terminal pause INT
    terminal pause TERM
    fifo probes INT
    fifo probes TERM
    fifo pause INT
    fifo pause TERM
)
# The Windows build is interrupted by console control events. Under Wine the one a test can make
# is Control-C typed on a terminal, which Wine's console hands to the program as CTRL_C_EVENT;
# the program then ends at once with the interrupted status STATUS_CONTROL_C_EXIT, of which a
# shell sees the low byte.
if [ -n "${EMULATOR:-}" ]; then
    cases=(terminal probes INT)
fi

# The program's state that a case waits for before it sends the signal: the report has begun, or
# the pause is reading its key.
# shellcheck disable=SC2317  # run through wait_until
terminal_at() {
    case $1 in
        probes) term_screen "$name" | grep -q "VosnaHostNew ($HOST_NEW)" ;;
        pause) term_settings_changed "$name" "$dir" ;;
    esac
}
# shellcheck disable=SC2317  # run through wait_until
fifo_at() {
    case $1 in
        probes) [ -n "$(sockets_of "$pid")" ] ;;
        # Output to a file is written when the pause flushes it, just before the wait.
        pause) grep -q 'Press any key' "$dir/out" 2>/dev/null ;;
    esac
}

# A signal ends the run at once: within a few milliseconds of the key or the kill, natively and
# under Wine.
end_limit_ms=$(time_limit_ms 0)

for ((i = 0; i < ${#cases[@]}; i += 3)); do
    where=${cases[i]} phase=${cases[i + 1]} signal=${cases[i + 2]}
    what="$where, $phase, SIG$signal"
    name=case$i dir=$netns_work/case$i
    mkdir "$dir"
    expected=$((128 + $(kill -l "$signal")))
    [ -z "${EMULATOR:-}" ] || expected=$((0xC000013A & 0xff))
    port=$([ "$phase" = probes ] && echo "$dropped_port" || echo "$closed_port")

    if [ "$where" = terminal ]; then
        # shellcheck disable=SC2086  # EMULATOR is a command and its arguments
        term_program "$dir" "$name" shown ${EMULATOR:-} "$PORTCHECK" "$port"
        wait_until "$(reach_s 10)" test -s "$dir/pid" && pid=$(cat "$dir/pid")
        if ! wait_until "$(reach_s 10)" terminal_at "$phase"; then
            fail "$what: the run did not reach the $phase"
            continue
        fi
        if [ "$phase" = probes ] && [ "$(term_show "$name" '#{cursor_flag}')" != 0 ]; then
            fail "$what: the cursor is not hidden while the probes run"
        fi
        sent=$(now_ms)
        if [ "$signal" = INT ]; then term_keys "$name" C-c; else kill -TERM "$pid"; fi
        if ! wait_until 5 test -e "$dir/done"; then
            fail "$what: the program did not end"
            stacks_of "$pid" >&2
            continue
        fi
        ended_ms=$(($(cat "$dir/ended") - sent))
        # The probes would run on for the rest of their 3 s time-out.
        [ "$phase" != probes ] || [ "$ended_ms" -lt "$end_limit_ms" ] ||
            fail "$what: the program ended $ended_ms ms after the signal"
        status=$(cat "$dir/status")
        [ "$(term_show "$name" '#{cursor_flag}')" = 1 ] ||
            fail "$what: the cursor is hidden after the run"
        cmp -s "$dir/stty.before" "$dir/stty.after" ||
            fail "$what: settings changed: $(cat "$dir/stty.before") to $(cat "$dir/stty.after")"
    else
        # A FIFO that this shell holds open keeps the pause waiting: no key, no end of input.
        mkfifo "$dir/in"
        exec 3<>"$dir/in"
        # A shell starts a background program with SIGINT ignored; env gives it the default back.
        watchdog_pid_file=$dir/pid watchdog 60 env --default-signal=INT,TERM "$PORTCHECK" \
            "$port" <"$dir/in" >"$dir/out" 3>&- &
        job=$!
        pid=
        wait_until "$(reach_s 10)" test -s "$dir/pid" && pid=$(cat "$dir/pid")
        if [ -n "$pid" ] && wait_until "$(reach_s 10)" fifo_at "$phase"; then
            kill -"$signal" "$pid"
        else
            fail "$what: the run did not reach the $phase"
            [ -z "$pid" ] || kill -KILL "$pid"
        fi
        wait "$job"
        status=$?
        exec 3>&-
        if grep -q $'\x1b' "$dir/out"; then fail "$what: escape bytes in redirected output"; fi
    fi
    [ "$status" = "$expected" ] || fail "$what: exit status $status, expected $expected"
done

# A program started with SIGINT ignored (a background job of a script, nohup) keeps it ignored:
# the run goes on through the signal and ends normally once the pause has its end of input.
# Inherited signal dispositions are a POSIX matter; Windows has no such thing to check.
[ -z "${EMULATOR:-}" ] || finish
dir="$netns_work/ignored"
mkdir -p "$dir"
(
    trap '' INT
    watchdog_pid_file=$dir/pid watchdog 60 "$PORTCHECK" "$dropped_port" </dev/null >"$dir/out"
) &
job=$!
pid=
wait_until "$(reach_s 10)" test -s "$dir/pid" && pid=$(cat "$dir/pid")
# shellcheck disable=SC2016  # expanded by eval, each time wait_until tries
if [ -n "$pid" ] && wait_until "$(reach_s 10)" eval '[ -n "$(sockets_of "$pid")" ]'; then
    kill -INT "$pid"
fi
wait "$job"
status=$?
[ "$status" = 0 ] || fail "ignored SIGINT: exit status $status, expected 0"
grep -q 'FAILED (timeout - probably blocked by firewall)' "$dir/out" ||
    fail "ignored SIGINT: the run did not finish its report"

finish
