#!/bin/sh
# wine-own-netns.sh PREFIX PROGRAM [ARGS...]: runs a Windows test program as wine-run.sh does, in
# a network namespace of its own with loopback up where one can be made (root). Wine's sockets
# are made by the wineserver, in the namespace it was started in, so the program gets a
# wineserver of its own: in a private mount namespace, a writable overlay is laid over the
# prefix, which the wineserver takes for another prefix (it names its socket after the prefix's
# device and inode). Without the privileges, the program runs as wine-run.sh runs it.
set -eu
here=$(dirname "$0")
if [ -z "${PORTCHECK_OWN_NETNS:-}" ] && [ "$(id -u)" = 0 ] && command -v ip >/dev/null &&
    unshare -n -m true 2>/dev/null; then
    # shellcheck disable=SC2016  # the script expands its own arguments
    PORTCHECK_OWN_NETNS=1 exec unshare -n -m --propagation private sh -c '
        set -eu
        here=$1 prefix=$2
        shift 2
        ip link set lo up
        . "$here/wine_overlay.sh"
        layers=$(mktemp -d)
        wine_overlay_lay "$prefix" "$layers"
        status=0
        "$here/wine-run.sh" "$prefix" "$@" || status=$?
        wine_overlay_remove "$prefix" "$layers" \
            "$(dirname "${PORTCHECK_WINE:-/usr/lib/wine/wine64}")/wineserver"
        rmdir "$layers"
        exit "$status"' sh "$here" "$@"
fi
exec "$here/wine-run.sh" "$@"
