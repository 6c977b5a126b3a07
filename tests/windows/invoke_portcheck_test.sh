#!/bin/bash
# Invoke-Portcheck.ps1 under PowerShell 7 (pwsh on the PATH, or PWSH) in Pester: the native
# portcheck writes its real reports in a network namespace of this test's own (every port open;
# two refused; one dropped; two unreachable), and Invoke-Portcheck.Tests.ps1 checks the script's
# parser on them and runs the whole script with Invoke-Command mocked. Skips where pwsh or
# Pester (scripts/fetch-pester.sh puts it into build/nuget) is missing.
# shellcheck source=../e2e/lib.sh
. "$(dirname "$0")/../e2e/lib.sh"
# shellcheck source=../e2e/netns.sh
. "$(dirname "$0")/../e2e/netns.sh"
# shellcheck source=pester_lib.sh
. "$(dirname "$0")/pester_lib.sh"
[ -z "${EMULATOR:-}" ] || { echo "SKIP: the reports come from the native build"; exit "$SKIP"; }
netns_enter "$@"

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

# The remote part runs the native portcheck here, on the catalogue: every port open again.
nft flush chain inet "$netns_table" output || fail "cannot remove the rules"
export PORTCHECK_TEST_SCRIPT=$source_dir/windows/Invoke-Portcheck.ps1 PORTCHECK_TEST_REPORTS=$reports \
    PORTCHECK_TEST_PORTCHECK=$PORTCHECK PORTCHECK_TEST_HOST_NEW=$HOST_NEW \
    PORTCHECK_TEST_REFUSED_FIRST=$refused_first PORTCHECK_TEST_REFUSED_LAST=$refused_last
TMPDIR=$netns_work run_pester 240 "$source_dir/tests/windows/Invoke-Portcheck.Tests.ps1" ||
    fail "Invoke-Portcheck.Tests.ps1 failed (status $?)"
# The merge on one processor (the first of this test's own), as its 60 s for 10,000 files asks.
cpu=$(taskset -cp $$ | sed 's/.*: //; s/[-,].*//')
export PORTCHECK_TEST_MERGE=$source_dir/windows/Merge-PortcheckReports.ps1
pester_prefix=(taskset -c "$cpu")
TMPDIR=$netns_work run_pester 600 "$source_dir/tests/windows/Merge-PortcheckReports.Tests.ps1" ||
    fail "Merge-PortcheckReports.Tests.ps1 failed (status $?)"
listener_stop

finish
