# shellcheck shell=bash disable=SC2034  # sets variables for the tests that source it
# Helpers shared by the end-to-end tests. They are sourced by bash scripts that CTest runs with:
#   PORTCHECK      the program under test
#   EMULATOR       empty natively; for portcheck.exe the Wine runner and its prefix
#   WEB_ADDRESS, HOTLINE_NUMBER, HOST_NEW, HOST_ALT, HOST_MERB   the build's settings
set -u

SKIP=77
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
    echo "all checks passed"
    exit 0
}

# centre TEXT: TEXT in the banner's 27-character field, an odd extra space after it.
centre() {
    local text=$1 free=$((27 - ${#1}))
    [ "$free" -lt 0 ] && free=0
    local before=$((free / 2))
    printf '%*s%s%*s' "$before" '' "$text" "$((free - before))" ''
}

# banner: the five banner lines and the empty line after them.
banner() {
    printf '   ###############################\n'
    printf '   ##  quirn AG SSL/TLS tester  ##\n'
    printf '   ##%s##\n' "$(centre "$WEB_ADDRESS")"
    printf '   ##%s##\n' "$(centre "Hotline: $HOTLINE_NUMBER")"
    printf '   ###############################\n\n'
}

# The prompt that closes every run: our own stand-in natively, Wine's cmd under Wine.
pause_prompt() {
    if [ -n "${EMULATOR:-}" ]; then
        printf 'Press any key to continue... '
    else
        printf 'Press any key to continue . . . \n'
    fi
}

# run_portcheck OUT [ARGS...]: runs the program with standard input from /dev/null, its standard
# output into OUT (CR LF turned into LF for the Windows build); sets $status, 124 when the run hung.
run_portcheck() {
    local out=$1
    shift
    # A hang fails the test within a minute, rather than at CTest's time limit.
    # shellcheck disable=SC2086  # EMULATOR is a command and its arguments
    timeout 60 ${EMULATOR:-} "$PORTCHECK" "$@" </dev/null >"$out.raw"
    status=$?
    tr -d '\r' <"$out.raw" >"$out"
    rm -f "$out.raw"
}

# timed_run OUT [ARGS...]: run_portcheck, with the run's wall time in $elapsed_ms.
timed_run() {
    local start
    start=$(date +%s%N)
    run_portcheck "$@"
    elapsed_ms=$((($(date +%s%N) - start) / 1000000))
}

# expect_file_equals ACTUAL EXPECTED WHAT
expect_file_equals() {
    if ! cmp -s "$1" "$2"; then
        fail "$3: output differs"
        diff <(od -c "$2") <(od -c "$1") | head -n 20 >&2
        diff "$2" "$1" | head -n 40 >&2
    fi
}

# The report as the program prints it, piece by piece. group_block and end_block share the list
# of failed host:port pairs in closed_ports.
closed_ports=()
readonly refused='connection refused - port closed or rejected'
readonly timed_out='timeout - probably blocked by firewall'

separator() {
    printf '  ---------------------------------------------------------\n'
}

# count_line N
count_line() {
    printf 'Testing %s connections (timeout 3 s)...\n\n' "$1"
}

# join TEXT...: the texts joined with ", ".
join() {
    local IFS=$'\x01'
    local all="$*"
    printf '%s' "${all//$'\x01'/, }"
}

# group_block NAME HOST [PORT STATUS]...: one group's block; STATUS is OK or a failure message.
group_block() {
    local name=$1 host=$2 ok=1
    local -a ports=()
    shift 2
    separator
    printf '  %s (%s)\n' "$name" "$host"
    separator
    while [ "$#" -ge 2 ]; do
        ports+=("$1")
        if [ "$2" = OK ]; then
            printf '    Port %s  ->  OK\n' "$1"
        else
            printf '    Port %s  ->  FAILED (%s)\n' "$1" "$2"
            ok=0
            closed_ports+=("$host:$1")
        fi
        shift 2
    done
    printf '\n'
    if [ "$ok" -eq 1 ]; then
        printf '  %s OK\n' "$name"
    else
        printf '  %s ERROR!\n  Required ports: %s\n' "$name" "$(join "${ports[@]}")"
    fi
    printf '\n'
}

# end_block catalogue|command-line: the closing block after the last group, and the two line
# feeds before the pause.
end_block() {
    separator
    printf '\n'
    if [ "${#closed_ports[@]}" -eq 0 ]; then
        printf 'Everything ok!\n'
    elif [ "$1" = catalogue ]; then
        printf '%s\n' \
            'Some of the required ports are blocked by the firewall, please contact your network administrator!' \
            "For further information call $HOTLINE_NUMBER (Quirn Hotline)." \
            '' \
            'Einige der erforderlichen Ports sind von der Firewall blockiert, bitte wenden Sie sich an Ihren Netzwerkadministrator!' \
            "Um weitere Informationen zu erhalten, kontaktieren Sie bitte die Quirn-Hotline unter $HOTLINE_NUMBER."
    fi
    if [ "${#closed_ports[@]}" -ne 0 ]; then
        printf '\n\nClosed Ports: %s' "$(join "${closed_ports[@]}")"
    fi
    printf '\n\n'
}

# command_line_report [PORT STATUS]...: everything a run with these ports on its command line
# prints; adds the failed ones to closed_ports.
command_line_report() {
    banner
    count_line "$(($# / 2))"
    group_block VosnaHostNew "$HOST_NEW" "$@"
    end_block command-line
    pause_prompt
}

# The built-in catalogue's ports, group by group.
readonly catalogue_new_ports=(22698 37659 37675 40100 40200)
readonly catalogue_alt_ports=(22698 37659 37675)
readonly catalogue_merb_ports=(9445 23443 9990 9991 9440 9514)

# sockets_of PID: the descriptors of process PID that are sockets, one "fd:socket:[inode]" a line.
sockets_of() {
    local entry
    for entry in /proc/"$1"/fd/*; do
        [[ $(readlink "$entry") != socket:* ]] || echo "${entry##*/}:$(readlink "$entry")"
    done
}

# A terminal for the program: a tmux pane on a tmux server of the test's own (socket in a folder
# of the test), so parallel tests and any tmux of the user's never meet. netns.sh stops the server
# on exit; a test without netns.sh calls term_stop itself.
term_socket=

# term_start DIR NAME COMMAND...: runs COMMAND in a new 200x50 pane of session NAME.
term_start() {
    local dir=$1 name=$2
    shift 2
    [ -n "$term_socket" ] || term_socket=$dir/tmux.socket
    # Given as several words, the command runs as it is, with no shell to parse it again.
    env -u TMUX tmux -S "$term_socket" new-session -d -s "$name" -x 200 -y 50 "$@" ||
        { echo "FAIL: tmux cannot start a session" >&2; exit 1; }
}

# term_show NAME FORMAT: a tmux format of the pane, e.g. '#{cursor_flag}' (1 when the cursor is
# visible) or '#{pane_tty}'.
term_show() {
    tmux -S "$term_socket" display-message -p -t "$1" "$2"
}

term_screen() {
    tmux -S "$term_socket" capture-pane -p -t "$1"
}

# term_keys NAME KEY...: types the keys into the pane, as tmux names them (C-c is Control-C).
term_keys() {
    local name=$1
    shift
    tmux -S "$term_socket" send-keys -t "$name" "$@"
}

# wait_until SECONDS COMMAND...: true once COMMAND succeeds, false when SECONDS have passed.
wait_until() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}

# term_program DIR NAME CURSOR PROGRAM [ARGS...]: runs PROGRAM in a pane of session NAME, the
# cursor hidden or shown (CURSOR) before it starts. In DIR the pane leaves: pid (the program's),
# stty.before and stty.after (the terminal settings around the run), status (its exit status as
# a shell sees it: 128+N when signal N ended it), left (the input the program left unread, as the
# shell after it would get it) and done, written last.
term_program() {
    local dir=$1 name=$2
    shift 2
    # shellcheck disable=SC2016  # expanded by the pane's own shell
    term_start "$dir" "$name" bash -c '. "$0" && term_program_pane "$@"' "${BASH_SOURCE[0]}" \
        "$dir" "$@"
}

# What term_program runs inside the pane.
term_program_pane() {
    local dir=$1 cursor=$2
    shift 2
    # A Control-C typed into the pane is meant for the program; this shell must outlive it to
    # record the end. A trap is not inherited: the program starts with the default action.
    trap : INT
    [ "$cursor" = shown ] || printf '\033[?25l'
    stty -g >"$dir/stty.before"
    sh -c 'echo "$$" >"$0/pid" && exec "$@"' "$dir" "$@"
    echo "$?" >"$dir/status"
    stty -g >"$dir/stty.after"
    # Whatever arrives within half a second, without waiting for a line end.
    stty -icanon min 0 time 5
    dd bs=64 count=1 of="$dir/left" 2>/dev/null
    stty "$(cat "$dir/stty.after")"
    : >"$dir/done"
    # The pane stays, so that its cursor can still be asked about.
    exec sleep 600
}

# term_settings_changed NAME DIR: true while the terminal settings of the pane differ from those
# its program started with (DIR/stty.before): the pause has switched off line editing and echo.
term_settings_changed() {
    [ -s "$2/stty.before" ] &&
        [ "$(stty -g -F "$(term_show "$1" '#{pane_tty}')")" != "$(cat "$2/stty.before")" ]
}

term_stop() {
    [ -z "$term_socket" ] || tmux -S "$term_socket" kill-server 2>/dev/null
    term_socket=
}

# catalogue_report NEW ALT MERB: the whole expected output of a run of the built-in catalogue;
# each argument names an array of PORT STATUS pairs for its group, in catalogue order.
catalogue_report() {
    local -n new_pairs_=$1 alt_pairs_=$2 merb_pairs_=$3
    closed_ports=()
    banner
    count_line 14
    group_block VosnaHostNew "$HOST_NEW" "${new_pairs_[@]}"
    group_block VosnaHostAlt "$HOST_ALT" "${alt_pairs_[@]}"
    group_block merbServerIP "$HOST_MERB" "${merb_pairs_[@]}"
    end_block catalogue
    pause_prompt
}

# room_ms MS: the time limit for a run that takes MS milliseconds on a quiet machine, with room
# for a slow, loaded one.
room_ms() {
    echo $(($1 * 3 / 2 + 500))
}
