# Invoke-Portcheck.ps1 under PowerShell 7, run by invoke_portcheck_test.sh inside a network
# namespace whose listeners serve the catalogue:
# - its report parser, on reports that the native portcheck wrote there (open, refused, dropped,
#   unreachable), gives the fields expected;
# - the whole script, with Invoke-Command replaced by a stand-in that runs the remote part here
#   (against the native portcheck), gives one row per computer of a list with blank lines,
#   comments, a repeated name, a name that cannot be reached and one whose copy arrives changed;
#   every folder it made is gone afterwards;
# - without the stand-in, where Invoke-Command cannot run at all, every computer still has a row.
param(
    [Parameter(Mandatory = $true)] [string] $Script,
    [Parameter(Mandatory = $true)] [string] $Reports,
    [Parameter(Mandatory = $true)] [string] $Portcheck,
    [Parameter(Mandatory = $true)] [string] $HostNew,
    [Parameter(Mandatory = $true)] [string] $RefusedFirst,
    [Parameter(Mandatory = $true)] [string] $RefusedLast
)
Set-StrictMode -Version 2.0
$ErrorActionPreference = 'Stop'
$script:failures = 0

function Fail([string] $What) {
    [Console]::Error.WriteLine("FAIL: $What")
    $script:failures++
}

function Expect($Actual, $Expected, [string] $What) {
    $a = ($Actual | ForEach-Object { "$_" }) -join ' | '
    $e = ($Expected | ForEach-Object { "$_" }) -join ' | '
    if ($a -cne $e) { Fail "${What}: '$a', expected '$e'" }
}

# The parser is taken from the script's text, so that the script itself needs no hook for it.
$errors = $null
$ast = [System.Management.Automation.Language.Parser]::ParseFile($Script, [ref]$null, [ref]$errors)
if ($errors) { Fail "the script does not parse: $($errors[0].Message)"; exit 1 }
$definition = $ast.Find({
        param($node)
        $node -is [System.Management.Automation.Language.FunctionDefinitionAst] -and
        $node.Name -eq 'ConvertFrom-PortcheckReport'
    }, $true)
if (-not $definition) { Fail 'the script has no function ConvertFrom-PortcheckReport'; exit 1 }
. ([scriptblock]::Create($definition.Extent.Text))

$refused = 'connection refused - port closed or rejected'
$timedOut = 'timeout - probably blocked by firewall'
$parserCases = @(
    @{ File = 'open'; Status = 'Ok'; Closed = @(); Failures = @() }
    @{ File = 'refused'; Status = 'Blocked'; Closed = @($RefusedFirst, $RefusedLast)
        Failures = @("${RefusedFirst}=$refused", "${RefusedLast}=$refused") }
    @{ File = 'dropped'; Status = 'Blocked'; Closed = @("${HostNew}:7302")
        Failures = @("${HostNew}:7302=$timedOut") }
    @{ File = 'unreachable'; Status = 'Blocked'; Closed = @("${HostNew}:7303", "${HostNew}:7304")
        Failures = @("${HostNew}:7303=host unreachable", "${HostNew}:7304=network unreachable") }
)
foreach ($case in $parserCases) {
    $report = Get-Content -LiteralPath (Join-Path $Reports "$($case.File).txt")
    $code = [int](Get-Content -LiteralPath (Join-Path $Reports "$($case.File).status"))
    $parsed = ConvertFrom-PortcheckReport -Report $report -ExitCode $code
    Expect $parsed.Status $case.Status "$($case.File): Status"
    Expect $parsed.ExitCode 0 "$($case.File): ExitCode"
    Expect $parsed.ClosedPorts $case.Closed "$($case.File): ClosedPorts"
    Expect ($parsed.Failures | ForEach-Object { "$($_.Port)=$($_.Reason)" }) $case.Failures "$($case.File): Failures"
    Expect $parsed.Reason $null "$($case.File): Reason"
}
# What is not a report: nothing at all, a run that ended with another code.
$parsed = ConvertFrom-PortcheckReport -Report @() -ExitCode 0
Expect "$($parsed.Status) $($parsed.Reason)" 'NoReport portcheck.exe gave no report' 'no output'
$parsed = ConvertFrom-PortcheckReport -Report @('WSAStartup failed with error: 10091') -ExitCode 1
Expect "$($parsed.Status) $($parsed.Reason)" `
    'NoReport portcheck.exe ended with exit code 1: WSAStartup failed with error: 10091' 'exit code 1'

# The whole script, remoting replaced by a stand-in. The remote part runs here, in a temporary
# folder of this test's own, so that what it leaves behind can be seen.
$temporary = Join-Path ([System.IO.Path]::GetTempPath()) ('invoke-test-' + [guid]::NewGuid().ToString('N'))
New-Item -ItemType Directory -Path $temporary | Out-Null
$env:TMPDIR = $temporary
$global:remoteCalls = @()
$standIn = {
    param([string[]] $Names, [scriptblock] $Block, [object[]] $Arguments, [int] $Throttle, $Account)
    $global:remoteCalls += , @{ Names = $Names; Throttle = $Throttle }
    foreach ($name in $Names) {
        if ($name -eq 'pc-gone.invalid') {
            [pscustomobject]@{ ComputerName = $name; Result = $null
                Error = 'Connecting to remote server pc-gone.invalid failed' }
            continue
        }
        $bytes = [byte[]]$Arguments[0]
        if ($name -eq 'PC-TAMPERED') {
            $bytes = [byte[]]$bytes.Clone()
            $bytes[$bytes.Length - 1] = $bytes[$bytes.Length - 1] -bxor 0xff
        }
        [pscustomobject]@{ ComputerName = $name; Result = (& $Block $bytes $Arguments[1]); Error = $null }
    }
}
$list = @('PC-0001', '', '   ', '# the second floor', 'pc-gone.invalid', 'PC-0002  # by the door',
    'pc-0001', 'PC-TAMPERED', '')
$rows = @($list | & $Script -Path $Portcheck -ThrottleLimit 7 -RemoteCall $standIn)

Expect $global:remoteCalls.Count 1 'calls of the remote transport'
if ($global:remoteCalls.Count -eq 1) {
    Expect $global:remoteCalls[0].Names @('PC-0001', 'pc-gone.invalid', 'PC-0002', 'PC-TAMPERED') 'names sent'
    Expect $global:remoteCalls[0].Throttle 7 'throttle limit passed on'
}
Expect ($rows | ForEach-Object { "$($_.ComputerName)=$($_.Status)" }) `
    @('PC-0001=Ok', 'pc-gone.invalid=Unreachable', 'PC-0002=Ok', 'PC-TAMPERED=NoReport') 'rows'
foreach ($row in $rows) {
    if ($row.Status -eq 'Ok') {
        Expect "$($row.ExitCode) $($row.ClosedPorts.Count) $($row.Failures.Count)" '0 0 0' "$($row.ComputerName)"
    }
}
$gone = $rows | Where-Object { $_.ComputerName -eq 'pc-gone.invalid' }
if ($gone) { Expect $gone.Reason 'Connecting to remote server pc-gone.invalid failed' 'unreachable: Reason' }
$tampered = $rows | Where-Object { $_.ComputerName -eq 'PC-TAMPERED' }
if ($tampered) {
    if ($tampered.Reason -notlike "the copy's SHA-256 is *; not run") { Fail "changed copy: Reason '$($tampered.Reason)'" }
    Expect $tampered.ExitCode $null 'changed copy: ExitCode'
}
$left = @(Get-ChildItem -LiteralPath $temporary -Force)
Expect ($left | ForEach-Object Name) @() 'left in the temporary folder'
Remove-Item -LiteralPath $temporary -Recurse -Force

# No computer: no row, and nothing is run.
$global:remoteCalls = @()
$rows = @(@('', '# none') | & $Script -Path $Portcheck -RemoteCall $standIn)
Expect "$($rows.Count) $($global:remoteCalls.Count)" '0 0' 'a list without names'

# Names given as an array, with blanks and $null among them.
$global:remoteCalls = @()
$rows = @(& $Script -ComputerName @('', $null, 'pc-gone.invalid', ' ') -Path $Portcheck -RemoteCall $standIn)
Expect ($rows | ForEach-Object { "$($_.ComputerName)=$($_.Status)" }) @('pc-gone.invalid=Unreachable') '-ComputerName as an array'

# Without the stand-in, Invoke-Command itself: where it cannot run at all (PowerShell on Linux has
# no WSMan client), every computer still gets its row, with the reason.
$rows = @(@('localhost', '127.0.0.2') | & $Script -Path $Portcheck 2>$null)
Expect ($rows | ForEach-Object { "$($_.ComputerName)=$($_.Status)" }) `
    @('localhost=Unreachable', '127.0.0.2=Unreachable') 'Invoke-Command that cannot run'
foreach ($row in $rows) {
    if (-not $row.Reason -or $row.Reason -eq 'no answer over remoting') {
        Fail "$($row.ComputerName): no reason from Invoke-Command, but '$($row.Reason)'"
    }
}

if ($script:failures -ne 0) {
    [Console]::Error.WriteLine("$script:failures check(s) failed")
    exit 1
}
'all checks passed'
exit 0
