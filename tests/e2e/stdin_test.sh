#!/bin/bash
# The closing pause. With standard input closed or empty there is no key to wait for: the run
# ends right after the report. On a terminal it shows the prompt and waits for one key, which it
# neither echoes nor leaves behind in the terminal's settings, and leaves the cursor visible even
# when it was hidden before the run.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=netns.sh
. "$(dirname "$0")/netns.sh"
netns_enter "$@"

port=7301
closed_ports=()
{
    banner
    count_line 1
    command_line_block "$port" "$refused"
    end_block command-line
    pause_prompt
} >"$netns_work/expected"

# Nothing listens here, so the probe is refused at once; only the pause could make the run wait.
limit_ms=$(run_limit_ms 1000)
for input in closed empty; do
    # shellcheck disable=SC2086  # EMULATOR is a command and its arguments
    if [ "$input" = closed ]; then
        watchdog 30 ${EMULATOR:-} "$PORTCHECK" "$port" <&- >"$netns_work/out.raw"
    else
        watchdog 30 ${EMULATOR:-} "$PORTCHECK" "$port" </dev/null >"$netns_work/out.raw"
    fi
    status=$?
    elapsed_ms=$watched_ms
    tr -d '\r' <"$netns_work/out.raw" >"$netns_work/out"
    [ "$status" -eq 0 ] || fail "input $input: exit code $status, expected 0"
    [ "$elapsed_ms" -lt "$limit_ms" ] ||
        fail "input $input: run took ${elapsed_ms} ms, expected under ${limit_ms} ms"
    expect_file_equals "$netns_work/out" "$netns_work/expected" "input $input"
done

# A terminal is the native console's; Wine's pause reads the Windows console, another program.
[ -z "${EMULATOR:-}" ] || finish
if ! command -v tmux >/dev/null; then
    [ "$failures" -eq 0 ] || finish
    netns_skip "tmux is not installed: the terminal was not tested"
fi

pane=$netns_work/pane
mkdir "$pane"
term_program "$pane" key hidden "$PORTCHECK" "$port"
prompt_shown_in() { term_screen "$1" | grep -qx 'Press any key to continue \. \. \.'; }
prompt_shown() { prompt_shown_in key; }
if ! wait_until 10 prompt_shown || ! wait_until 5 term_settings_changed key "$pane"; then
    fail "terminal: no pause prompt waiting for a key"
    term_screen key >&2
    finish
fi
# The pause reads its key: the program blocks in a read of the terminal, and only a key ends it.
if ! wait_until 5 waits_for_input "$(cat "$pane/pid")"; then
    fail "terminal: the program does not wait in a read of the terminal"
    [ ! -e "$pane/done" ] || fail "terminal: the run ended without a key"
fi

term_keys key -l x
wait_until 5 test -e "$pane/done" || { fail "terminal: one key did not end the pause"; finish; }
[ "$(cat "$pane/status")" = 0 ] || fail "terminal: exit code $(cat "$pane/status"), expected 0"
cmp -s "$pane/stty.before" "$pane/stty.after" ||
    fail "terminal: settings changed from $(cat "$pane/stty.before") to $(cat "$pane/stty.after")"
[ "$(term_show key '#{cursor_flag}')" = 1 ] || fail "terminal: the cursor is hidden after the run"
prompt_shown || fail "terminal: the key was echoed after the prompt"
[ ! -s "$pane/left" ] || fail "terminal: the key left $(od -An -c "$pane/left") for the shell"

# A key that sends several bytes ends the pause as one key and leaves none of them behind.
for key in Up F5; do
    pane=$netns_work/pane-$key
    mkdir "$pane"
    term_program "$pane" "key-$key" shown "$PORTCHECK" "$port"
    if ! wait_until 10 prompt_shown_in "key-$key" ||
        ! wait_until 5 term_settings_changed "key-$key" "$pane"; then
        fail "terminal: no pause prompt before $key"
        continue
    fi
    term_keys "key-$key" "$key"
    wait_until 5 test -e "$pane/done" || { fail "terminal: $key did not end the pause"; continue; }
    [ ! -s "$pane/left" ] || fail "terminal: $key left $(od -An -c "$pane/left") for the shell"
done

finish
