#!/usr/bin/env bash
# Prints the nftables ruleset of one scenario: the table portcheck_bench with the scenario's rules
# in an output chain.
#   ruleset.sh TARGETS RULES
# TARGETS: "host port truth" lines; RULES: nftables rules, one a line.
#
# No guard against loopback self-connections is added on purpose: a sweep from 127.0.0.1 now and
# then picks the target port as its own source port and "connects" to itself, and telling that
# apart from an open port is part of what each tool is measured on.
set -euo pipefail
rules=$2  # the targets ($1) need no rule of their own
echo "table inet portcheck_bench {"
echo "  chain output {"
echo "    type filter hook output priority 0; policy accept;"
sed 's/^/    /' "$rules"
echo "  }"
echo "}"
