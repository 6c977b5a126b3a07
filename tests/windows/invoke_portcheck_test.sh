#!/bin/bash
# Invoke-Portcheck.ps1 under PowerShell 7 (pwsh on the PATH, or PWSH): the native portcheck writes
# its real reports in a network namespace of this test's own (every port open; two refused; one
# dropped; two unreachable), and invoke_portcheck_test.ps1 checks the script's parser on them and
# runs the whole script through its stand-in for remoting. Skips where pwsh is missing.
# shellcheck source=../e2e/lib.sh
. "$(dirname "$0")/../e2e/lib.sh"
# shellcheck source=../e2e/netns.sh
. "$(dirname "$0")/../e2e/netns.sh"
[ -z "${EMULATOR:-}" ] || { echo "SKIP: the reports come from the native build"; exit "$SKIP"; }
pwsh=${PWSH:-$(command -v pwsh)} || { echo "SKIP: pwsh (PowerShell 7) is not installed"; exit "$SKIP"; }
netns_enter "$@"

source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
reports=$netns_work/reports
mkdir "$reports"
# report NAME [ARGS...]: a run of portcheck, its output in NAME.txt and its exit code in NAME.status.
report() {
    local name=$1
    shift
    run_portcheck "$reports/$name.txt" "$@"
    echo "$status" >"$reports/$name.status"
}

# Two ports of the catalogue that a firewall refuses in the blocked case: its first and its last.
mapfile -t endpoints < <(catalogue_endpoints)
refused_first=${endpoints[0]} refused_last=${endpoints[-1]}
listener_start "${endpoints[@]}" "$HOST_NEW:7302" "$HOST_NEW:7303" "$HOST_NEW:7304"
report open
netns_block "${refused_first%:*}" "${refused_first##*:}" reset
netns_block "${refused_last%:*}" "${refused_last##*:}" reset
report refused
netns_block "$HOST_NEW" 7302 drop
report dropped 7302
netns_block "$HOST_NEW" 7303 host-unreachable
netns_block "$HOST_NEW" 7304 net-unreachable
report unreachable 7303 7304

# The stand-in for remoting runs the catalogue on the machine itself: every port open again.
nft flush chain inet "$netns_table" output || fail "cannot remove the rules"
TMPDIR=$netns_work timeout 240 "$pwsh" -NoLogo -NoProfile -NonInteractive \
    -File "$source_dir/tests/windows/invoke_portcheck_test.ps1" \
    -Script "$source_dir/windows/Invoke-Portcheck.ps1" -Reports "$reports" -Portcheck "$PORTCHECK" \
    -HostNew "$HOST_NEW" -RefusedFirst "$refused_first" -RefusedLast "$refused_last" </dev/null ||
    fail "invoke_portcheck_test.ps1 failed (status $?)"
listener_stop

finish
