<#
.SYNOPSIS
Runs portcheck.exe on many computers through PowerShell remoting: one object per computer.

.DESCRIPTION
For each computer, portcheck.exe (beside this script, or -Path) is copied into a new folder of
its own in the remote user's temporary folder. Its SHA-256 there is checked against that of the
given file before it runs; the folder is removed afterwards. Runs on Windows PowerShell 5.1 and
on PowerShell 7. Remoting (WinRM) must be enabled on the computers.

Every computer named gives one object, unreachable ones included:
  ComputerName  the name as given
  Status        Ok (every port open), Blocked (some ports closed: ClosedPorts, Failures),
                NoReport (portcheck gave no report: Reason says why) or Unreachable
  ExitCode      portcheck's exit code, or $null when it did not run
  ClosedPorts   the host:port pairs that failed, as in the report's "Closed Ports:" line
  Failures      one object per failed port: Port (host:port) and Reason (the failure text)
  Reason        why there is no report, or why the computer was not reached

.PARAMETER ComputerName
Computer names, from the pipeline or as an array (Get-Content computers.txt). Blank lines,
and lines or endings that start with '#', are skipped; a name given twice runs once.

.PARAMETER ThrottleLimit
How many computers are worked on at once (Invoke-Command's -ThrottleLimit; 32 by default).

.PARAMETER Credential
The account to connect with; the current one when not given.

.PARAMETER Path
The portcheck.exe to copy; by default the one beside this script.

.PARAMETER RemoteCall
For tests only: a script block that stands in for Invoke-Command. It is called with the
names, the script block to run on each, its arguments, the throttle limit and the credential,
and gives one object per computer with ComputerName, and Result (what the script block gave)
or Error (why the computer was not reached); an Error without a ComputerName is the reason
for every computer that gave nothing.

.EXAMPLE
Get-Content computers.txt | .\Invoke-Portcheck.ps1 -ThrottleLimit 64 |
    Select-Object ComputerName, Status, ExitCode, Reason,
        @{ n = 'ClosedPorts'; e = { $_.ClosedPorts -join ', ' } },
        @{ n = 'Failures'; e = { ($_.Failures | ForEach-Object { "$($_.Port) $($_.Reason)" }) -join '; ' } } |
    Export-Csv portcheck.csv -NoTypeInformation
#>
[CmdletBinding()]
param(
    [Parameter(ValueFromPipeline = $true, ValueFromPipelineByPropertyName = $true)]
    [AllowEmptyString()]
    [AllowNull()]
    [string[]] $ComputerName,

    [ValidateRange(1, 10000)]
    [int] $ThrottleLimit = 32,

    [System.Management.Automation.PSCredential]
    [System.Management.Automation.Credential()]
    $Credential = [System.Management.Automation.PSCredential]::Empty,

    [string] $Path = (Join-Path $PSScriptRoot 'portcheck.exe'),

    [scriptblock] $RemoteCall
)

begin {
    Set-StrictMode -Version 2.0

    # The result of one run of portcheck: its report (the lines of its standard output) and its
    # exit code, read into the fields of a computer's object.
    function ConvertFrom-PortcheckReport {
        param(
            [AllowEmptyCollection()] [AllowEmptyString()] [string[]] $Report,
            [Nullable[int]] $ExitCode
        )
        $closedPorts = @()
        $failures = @()
        $everythingOk = $false
        $seenClosedLine = $false
        $startupError = $null
        $host_ = $null
        foreach ($line in @($Report)) {
            if ($null -eq $line) { continue }
            $line = $line.TrimEnd("`r")
            if ($line -match '^  \S.* \((.+)\)$') {
                $host_ = $Matches[1]
            } elseif ($line -match '^    Port (\S+)  ->  FAILED \((.*)\)$') {
                $failures += [pscustomobject]@{ Port = "${host_}:$($Matches[1])"; Reason = $Matches[2] }
            } elseif ($line -eq 'Everything ok!') {
                $everythingOk = $true
            } elseif ($line -match '^Closed Ports: (.*)$') {
                $seenClosedLine = $true
                $closedPorts = @($Matches[1] -split ', ' | Where-Object { $_ })
            } elseif ($line -match '^WSAStartup failed') {
                $startupError = $line
            }
        }
        $status = 'NoReport'
        $reason = $null
        if ($null -eq $ExitCode) {
            $reason = 'portcheck.exe did not run'
        } elseif ($ExitCode -ne 0) {
            $reason = "portcheck.exe ended with exit code $ExitCode"
            if ($startupError) { $reason += ": $startupError" }
        } elseif ($seenClosedLine) {
            $status = 'Blocked'
        } elseif ($everythingOk) {
            $status = 'Ok'
        } else {
            $reason = 'portcheck.exe gave no report'
        }
        [pscustomobject]@{
            Status      = $status
            ExitCode    = $ExitCode
            ClosedPorts = [string[]]$closedPorts
            Failures    = [object[]]$failures
            Reason      = $reason
        }
    }

    # Runs on each computer: writes the copy into a folder of its own, checks its digest, runs it
    # with no input (so the closing pause returns at once), and removes the folder.
    $onComputer = {
        param([byte[]] $Bytes, [string] $Digest)
        $result = @{ Report = @(); ExitCode = $null; Problem = $null }
        $folder = Join-Path ([System.IO.Path]::GetTempPath()) ('portcheck-' + [guid]::NewGuid().ToString('N'))
        try {
            New-Item -ItemType Directory -Path $folder -ErrorAction Stop | Out-Null
            $exe = Join-Path $folder 'portcheck.exe'
            [System.IO.File]::WriteAllBytes($exe, $Bytes)
            # A remote end that is not Windows (PowerShell on Linux, as in the tests) wants the
            # file marked executable.
            if ($PSVersionTable.PSVersion.Major -ge 6 -and -not $IsWindows) { & chmod u+x $exe }
            $copied = (Get-FileHash -Algorithm SHA256 -LiteralPath $exe).Hash
            if ($copied -ne $Digest) {
                $result.Problem = "the copy's SHA-256 is $copied, not $Digest; not run"
            } else {
                $result.Report = @($null | & $exe)
                $result.ExitCode = $LASTEXITCODE
            }
        } catch {
            $result.Problem = "portcheck.exe could not run: $($_.Exception.Message)"
        } finally {
            Remove-Item -LiteralPath $folder -Recurse -Force -ErrorAction SilentlyContinue
        }
        [pscustomobject]$result
    }

    # The real transport: Invoke-Command on every computer at once, at most ThrottleLimit at a
    # time. A computer that cannot be reached gives an error instead of a result.
    $invokeRemotely = {
        param([string[]] $Names, [scriptblock] $ScriptBlock, [object[]] $Arguments,
            [int] $Throttle, $Account)
        $parameters = @{
            ComputerName  = $Names
            ScriptBlock   = $ScriptBlock
            ArgumentList  = $Arguments
            ThrottleLimit = $Throttle
            ErrorAction   = 'SilentlyContinue'
            ErrorVariable = 'remoteErrors'
        }
        if ($Account -and $Account -ne [System.Management.Automation.PSCredential]::Empty) {
            $parameters.Credential = $Account
        }
        $remoteErrors = @()
        try {
            $answers = @(Invoke-Command @parameters)
        } catch {
            # Remoting as a whole cannot run (no WSMan client, for one).
            $answers = @()
            $remoteErrors = @($_)
        }
        foreach ($answer in $answers) {
            [pscustomobject]@{ ComputerName = $answer.PSComputerName; Result = $answer; Error = $null }
        }
        foreach ($record in @($remoteErrors)) {
            $name = $null
            if ($record.PSObject.Properties['OriginInfo'] -and $record.OriginInfo) {
                $name = $record.OriginInfo.PSComputerName
            }
            if (-not $name -and $record.TargetObject -is [string]) { $name = $record.TargetObject }
            # A connection failure reads "[NAME] Connecting to remote server NAME failed ...".
            if (-not $name -and "$($record.Exception.Message)" -match '^\[([^\]]+)\]') { $name = $Matches[1] }
            # An error that names no computer is given to every computer without an answer.
            [pscustomobject]@{ ComputerName = $name; Result = $null; Error = $record.Exception.Message }
        }
    }

    $names = [ordered]@{}
}

process {
    foreach ($entry in @($ComputerName)) {
        if ($null -eq $entry) { continue }
        $name = ($entry -replace '#.*$', '').Trim()
        if ($name -and -not $names.Contains($name)) { $names[$name] = $true }
    }
}

end {
    if ($names.Count -eq 0) { return }
    if (-not (Test-Path -LiteralPath $Path -PathType Leaf)) {
        throw "portcheck.exe not found: $Path"
    }
    $file = (Resolve-Path -LiteralPath $Path).ProviderPath
    $bytes = [System.IO.File]::ReadAllBytes($file)
    $digest = (Get-FileHash -Algorithm SHA256 -LiteralPath $file).Hash
    $transport = $invokeRemotely
    if ($RemoteCall) { $transport = $RemoteCall }
    $list = [string[]]@($names.Keys)

    $answers = @{}
    $unnamedError = $null
    foreach ($answer in @(& $transport $list $onComputer @($bytes, $digest) $ThrottleLimit $Credential)) {
        if (-not $answer) { continue }
        if (-not $answer.ComputerName) {
            if (-not $unnamedError) { $unnamedError = $answer.Error }
        } elseif (-not $answers.ContainsKey($answer.ComputerName)) {
            $answers[$answer.ComputerName] = $answer
        }
    }

    foreach ($name in $list) {
        $row = [pscustomobject]@{
            ComputerName = $name; Status = 'Unreachable'; ExitCode = $null
            ClosedPorts = [string[]]@(); Failures = [object[]]@(); Reason = 'no answer over remoting'
        }
        if ($unnamedError) { $row.Reason = $unnamedError }
        $answer = $answers[$name]
        if ($answer -and $answer.Error) {
            $row.Reason = $answer.Error
        } elseif ($answer -and $answer.Result) {
            $run = $answer.Result
            $parsed = ConvertFrom-PortcheckReport -Report $run.Report -ExitCode $run.ExitCode
            $row.Status = $parsed.Status
            $row.ExitCode = $parsed.ExitCode
            $row.ClosedPorts = $parsed.ClosedPorts
            $row.Failures = $parsed.Failures
            $row.Reason = $parsed.Reason
            if ($run.Problem) { $row.Status = 'NoReport'; $row.Reason = $run.Problem }
        }
        $row
    }
}
