#!/bin/bash
# Restores Pester, pinned in tests/windows/pester/pester.csproj, from NuGet into build/nuget of
# this checkout (not machine-wide), where the tests of Invoke-Portcheck.ps1 load it from. Needs
# the .NET SDK; without it those tests skip. A second run costs nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
module=build/nuget/pester/5.7.1/tools/Pester.psd1
[ ! -f "$module" ] || exit 0
command -v dotnet >/dev/null || { echo "no .NET SDK: Pester is not fetched" >&2; exit 0; }
project=tests/windows/pester/pester.csproj
DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 dotnet restore "$project" --packages build/nuget \
    -p:BaseIntermediateOutputPath="$PWD/build/nuget/obj/" >/dev/null ||
    { echo "Pester could not be fetched: the tests of Invoke-Portcheck.ps1 will skip" >&2; exit 0; }
[ -f "$module" ] || echo "Pester is not at $module after the restore" >&2
