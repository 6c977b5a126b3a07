#!/bin/bash
# README.txt's login script, run word for word under Wine's cmd (only the shared file is a local
# one here): each run appends one line led by the machine's name, "Closed Ports: ..." or "all
# ports open". And PowerShell's way to give portcheck no input, cmd /c "portcheck.exe < NUL",
# returns at once after the pause.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=netns.sh
. "$(dirname "$0")/netns.sh"
[ -n "${EMULATOR:-}" ] || { echo "SKIP: the script is for Windows' cmd"; exit "$SKIP"; }
netns_enter "$@"

source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
# The script: in README.txt the indented block from "@echo off" to the next empty line, in
# README.md the bat block; both must be the same text.
awk '/^    @echo off$/ { on = 1 } on && /^$/ { exit } on { print substr($0, 5) }' \
    "$source_dir/windows/README.txt.in" >"$netns_work/script.txt"
awk '/^```bat$/ { on = 1; next } on && /^```$/ { exit } on { print }' "$source_dir/README.md" \
    >"$netns_work/script.md"
[ -s "$netns_work/script.txt" ] || fail "README.txt shows no login script"
expect_file_equals "$netns_work/script.md" "$netns_work/script.txt" "README.md's login script"
sed 's|^set "collect=.*"$|set "collect=collected.txt"|' "$netns_work/script.txt" |
    sed 's/$/\r/' >"$netns_work/collect.bat"
grep -q 'collect=collected.txt' "$netns_work/collect.bat" ||
    fail "README.txt has no login script with a collect= line"
cp "$PORTCHECK" "$netns_work/portcheck.exe"

listener_start "$HOST_NEW:22698" "$HOST_NEW:37659" "$HOST_NEW:37675" "$HOST_NEW:40100" \
    "$HOST_NEW:40200" "$HOST_ALT:22698" "$HOST_ALT:37659" "$HOST_ALT:37675" \
    "$HOST_MERB:9445" "$HOST_MERB:23443" "$HOST_MERB:9990" "$HOST_MERB:9991" \
    "$HOST_MERB:9440" "$HOST_MERB:9514"
# run_script: the script under cmd, from the work folder, as machine PC-0042.
run_script() {
    # shellcheck disable=SC2086  # EMULATOR is a command and its arguments
    (cd "$netns_work" && watchdog 120 ${EMULATOR} cmd /c "set COMPUTERNAME=PC-0042&& collect.bat" \
        </dev/null >/dev/null) || fail "the script ended with status $?"
}
run_script
netns_block "$HOST_NEW" 37675 reset
netns_block "$HOST_MERB" 9990 reset
run_script
listener_stop

printf '%s\r\n' 'PC-0042: all ports open' \
    "PC-0042: Closed Ports: $HOST_NEW:37675, $HOST_MERB:9990" >"$netns_work/expected"
expect_file_equals "$netns_work/collected.txt" "$netns_work/expected" "the collected file"

# PowerShell has no "< NUL"; cmd /c with it inside gives the pause no key to wait for.
start=$(now_ms)
# shellcheck disable=SC2086
(cd "$netns_work" && watchdog 60 ${EMULATOR} cmd /c "portcheck.exe 7301 < NUL" </dev/null \
    >"$netns_work/out.raw")
status=$?
elapsed_ms=$(($(now_ms) - start))
[ "$status" -eq 0 ] || fail "cmd /c \"portcheck.exe 7301 < NUL\": exit code $status"
[ "$elapsed_ms" -lt "$(run_limit_ms 1000)" ] || fail "cmd /c \"portcheck.exe 7301 < NUL\" took ${elapsed_ms} ms"
tr -d '\r' <"$netns_work/out.raw" >"$netns_work/out"
{
    banner
    count_line 1
    group_block VosnaHostNew "$HOST_NEW" 7301 "$refused"
    end_block command-line
    pause_prompt
} >"$netns_work/expected.report"
expect_file_equals "$netns_work/out" "$netns_work/expected.report" "cmd /c with < NUL"

finish
