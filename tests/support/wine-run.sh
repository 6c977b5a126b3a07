#!/bin/sh
# Runs a cross-built Windows program under Wine: wine-run.sh PREFIX PROGRAM [ARGS...]
# Every run uses the build's own Wine prefix and keeps Wine's debug chatter off stderr.
prefix=$1
shift
WINEPREFIX=$prefix WINEDEBUG=-all exec "${PORTCHECK_WINE:-/usr/lib/wine/wine64}" "$@"
