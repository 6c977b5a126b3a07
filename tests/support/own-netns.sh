#!/bin/sh
# own-netns.sh PROGRAM [ARGS...]: runs PROGRAM in a network namespace of its own, with loopback
# up, where one can be made (root); elsewhere as it is. For tests of real sockets on loopback
# that need no privileges: with them, no other program's connections meet theirs.
set -eu
if [ -z "${PORTCHECK_OWN_NETNS:-}" ] && [ "$(id -u)" = 0 ] && command -v ip >/dev/null &&
    unshare -n true 2>/dev/null; then
    PORTCHECK_OWN_NETNS=1 exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec "$@"
