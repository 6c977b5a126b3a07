#!/bin/bash
# Sourced by the tests of Invoke-Portcheck.ps1, after tests/e2e/lib.sh: finds PowerShell 7 and the
# pinned Pester (the test skips without them), and runs a Pester file.

pwsh=${PWSH:-$(command -v pwsh)} || { echo "SKIP: pwsh (PowerShell 7) is not installed"; exit "$SKIP"; }
source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
pester=$source_dir/build/nuget/pester/5.7.1/tools/Pester.psd1
[ -f "$pester" ] || { echo "SKIP: Pester is not in build/nuget (scripts/fetch-pester.sh)"; exit "$SKIP"; }

# run_pester SECONDS FILE: FILE's tests in Pester, every result printed, under watchdog; fails
# when one fails. The PORTCHECK_TEST_* variables the file reads are the caller's to export;
# pester_prefix is a command that runs pwsh (taskset, say), none by default.
pester_prefix=()
run_pester() {
    # shellcheck disable=SC2016  # PowerShell's variables
    PESTER_MODULE=$pester PESTER_TESTS=$2 watchdog "$1" "${pester_prefix[@]}" "$pwsh" -NoLogo -NoProfile -NonInteractive -Command '
    $PSStyle.OutputRendering = "PlainText"
    Import-Module -Name $env:PESTER_MODULE -ErrorAction Stop
    $configuration = New-PesterConfiguration
    $configuration.Run.Path = $env:PESTER_TESTS
    $configuration.Run.Exit = $true
    $configuration.Output.Verbosity = "Detailed"
    Invoke-Pester -Configuration $configuration' </dev/null
}
