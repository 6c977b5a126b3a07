#!/usr/bin/env bash
# One nc connect test after the other, as a user would script it.
#   nc_sweep.sh TARGETS SECONDS     (TARGETS: "host port ..." lines; SECONDS: nc's time-out)
# Prints "host port exit start end" per target; start and end are bash's $EPOCHREALTIME, so the
# parser can tell a time-out from a refusal.
set -u
while read -r host port _; do
    start=$EPOCHREALTIME
    nc -z -n -w "$2" "$host" "$port" </dev/null >/dev/null 2>&1
    rc=$?
    echo "$host $port $rc $start $EPOCHREALTIME"
done <"$1"
