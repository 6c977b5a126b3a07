#!/bin/sh
# in-netns.sh PROGRAM [ARGS...]: runs PROGRAM inside a network and mount namespace of its own,
# with loopback up, the probe tests' simulated firewall and a hosts file that answers the tests'
# names without DNS. Exits 77 (skipped) where namespaces cannot be made.
set -eu

if [ -z "${PORTCHECK_IN_NETNS:-}" ]; then
    if [ "$(id -u)" != 0 ] || ! command -v nft >/dev/null || ! command -v ip >/dev/null ||
        ! unshare -n -m true 2>/dev/null; then
        echo "network namespaces need root, unshare, ip and nft: skipped"
        exit 77
    fi
    PORTCHECK_IN_NETNS=1 exec unshare -n -m "$0" "$@"
fi

ip link set lo up
nft -f - <<'RULES'
table inet portcheck_probe_test {
    chain output {
        type filter hook output priority 0; policy accept;
        ip daddr 127.0.0.4 tcp dport 7001 reject with icmp type host-unreachable
        ip daddr 127.0.0.4 tcp dport 7002 reject with icmp type net-unreachable
        ip daddr 127.0.0.4 tcp dport 7003 drop
        ip daddr 127.0.0.5 tcp dport 7004 drop
    }
    chain nat_output {
        type nat hook output priority -100; policy accept;
        tcp dport { 7200, 47000 } redirect to :7201
    }
    chain to_transparent {
        type filter hook prerouting priority -150; policy accept;
        ip daddr 127.0.0.1 tcp dport 7300 tproxy ip to 127.0.0.1:7301
        ip6 daddr ::1 tcp dport 7300 tproxy ip6 to [::1]:7301
    }
}
RULES

# Only files answer host names here, so no lookup can leave the machine.
etc=$(mktemp -d)
trap 'rm -rf "$etc"' EXIT
cat >"$etc/hosts" <<'HOSTS'
127.0.0.1 localhost
127.0.0.5 twin.portcheck.test
127.0.0.6 twin.portcheck.test
HOSTS
printf 'hosts: files\nservices: files\n' >"$etc/nsswitch.conf"
mount --bind "$etc/hosts" /etc/hosts
mount --bind "$etc/nsswitch.conf" /etc/nsswitch.conf

"$@"
