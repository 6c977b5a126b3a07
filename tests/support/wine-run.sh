#!/bin/sh
# Runs a cross-built Windows program under Wine: wine-run.sh PREFIX PROGRAM [ARGS...]
# Every run uses the build's own Wine prefix and keeps Wine's debug chatter off stderr.
# Debian's Wine has no preloader to reserve its fixed addresses before the C library maps
# itself: with the address space laid out at random, now and then a process of it (portcheck,
# or the cmd.exe that runs its pause) did not start ("failed to map the shared user data",
# c0000018; docs/measurements.md). Without randomization, where the system allows that, the
# layout is the same every run. The setting is inherited by every process Wine starts.
prefix=$1
shift
wine=${PORTCHECK_WINE:-/usr/lib/wine/wine64}
if setarch "$(uname -m)" -R true 2>/dev/null; then
    WINEPREFIX=$prefix WINEDEBUG=-all exec setarch "$(uname -m)" -R "$wine" "$@"
fi
WINEPREFIX=$prefix WINEDEBUG=-all exec "$wine" "$@"
