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
        layers=$(mktemp -d)
        mount -t tmpfs tmpfs "$layers"
        mkdir "$layers/upper" "$layers/work"
        mount -t overlay overlay \
            -o "lowerdir=$prefix,upperdir=$layers/upper,workdir=$layers/work" "$prefix"
        server=$(printf "server-%x-%x" $(stat -c "%d %i" "$prefix"))
        status=0
        "$here/wine-run.sh" "$prefix" "$@" || status=$?
        wineserver=$(dirname "${PORTCHECK_WINE:-/usr/lib/wine/wine64}")/wineserver
        WINEPREFIX=$prefix "$wineserver" -w 2>/dev/null || true
        rm -rf /tmp/wine-*/"$server"
        umount "$prefix" "$layers"
        rmdir "$layers"
        exit "$status"' sh "$here" "$@"
fi
exec "$here/wine-run.sh" "$@"
