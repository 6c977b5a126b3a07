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
# output into OUT (CR LF turned into LF for the Windows build); sets $status.
run_portcheck() {
    local out=$1
    shift
    # shellcheck disable=SC2086  # EMULATOR is a command and its arguments
    ${EMULATOR:-} "$PORTCHECK" "$@" </dev/null >"$out.raw"
    status=$?
    tr -d '\r' <"$out.raw" >"$out"
    rm -f "$out.raw"
}

# expect_file_equals ACTUAL EXPECTED WHAT
expect_file_equals() {
    if ! cmp -s "$1" "$2"; then
        fail "$3: output differs"
        diff <(od -c "$2") <(od -c "$1") | head -n 20 >&2
        diff "$2" "$1" | head -n 40 >&2
    fi
}
