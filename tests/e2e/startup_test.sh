#!/bin/bash
# The program starts with its banner, closes with two line feeds and the pause prompt, returns
# from the pause at once when standard input is at its end, and redirected output carries no
# console escape.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=netns.sh
. "$(dirname "$0")/netns.sh"
# In a namespace of its own: the catalogue's ports lie in the range the system hands out as
# local ports, and in the machine's own namespace any other program's connections meet them.
netns_enter "$@"
work=$netns_work

timed_run "$work/out"

[ "$status" -eq 0 ] || fail "exit code $status, expected 0"
banner >"$work/banner"
head -c "$(wc -c <"$work/banner")" "$work/out" >"$work/head"
expect_file_equals "$work/head" "$work/banner" "start of output"
{ printf '\n\n'; pause_prompt; } >"$work/tail.expected"
tail -c "$(wc -c <"$work/tail.expected")" "$work/out" >"$work/tail"
expect_file_equals "$work/tail" "$work/tail.expected" "end of output"
if grep -q $'\x1b' "$work/out"; then fail "escape bytes in redirected output"; fi
# Nothing listens on loopback's catalogue ports here, so every probe is refused at once; the
# run must not wait for a time-out or for the key.
limit_ms=$(run_limit_ms 1000)
[ "$elapsed_ms" -lt "$limit_ms" ] || fail "run took ${elapsed_ms} ms"

finish
