#!/bin/bash
# The program starts, prints its banner, closes the run and returns from the pause at once when
# standard input is at its end; redirected output carries no console escape.
. "$(dirname "$0")/lib.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

start=$(date +%s%N)
run_portcheck "$work/out"
elapsed_ms=$((($(date +%s%N) - start) / 1000000))

[ "$status" -eq 0 ] || fail "exit code $status, expected 0"
{ banner; printf '\n\n'; pause_prompt; } >"$work/expected"
expect_file_equals "$work/out" "$work/expected" "startup output"
if grep -q $'\x1b' "$work/out"; then fail "escape bytes in redirected output"; fi
# Natively the run is over in well under a second; Wine's start-up is slower.
limit_ms=$([ -n "${EMULATOR:-}" ] && echo 20000 || echo 2000)
[ "$elapsed_ms" -lt "$limit_ms" ] || fail "run took ${elapsed_ms} ms"

finish
