<#
.SYNOPSIS
Runs portcheck.exe on many computers through PowerShell remoting: one object per computer.

.DESCRIPTION
For each computer, portcheck.exe (beside this script, or -Path) is copied into a new folder of
its own in the remote user's temporary folder. Its SHA-256 there is checked against that of the
given file before it runs; the folder is removed afterwards. Runs on Windows PowerShell 5.1 and
on PowerShell 7. Over WinRM (-ComputerName), remoting must be enabled on the computers; over
SSH (-HostName, PowerShell 7 only), each computer's OpenSSH server needs PowerShell as its
"powershell" subsystem.

Every computer named gives one object, unreachable ones included:
  ComputerName  the name as given
  Status        Ok (every port open), Blocked (some ports closed: ClosedPorts, Failures),
                NoReport (portcheck gave no report: Reason says why) or Unreachable
  ExitCode      portcheck's exit code, or $null when it did not run
  ClosedPorts   the host:port pairs that failed, as in the report's "Closed Ports:" line
  Failures      one object per failed port: Port (host:port) and Reason (the failure text)
  Reason        why there is no report, or why the computer was not reached

.PARAMETER ComputerName
Computers to reach over WinRM, from the pipeline or as an array: names (Get-Content
computers.txt) or objects with a DNSHostName or Name property (Get-ADComputer). Blank lines,
and lines or endings that start with '#', are skipped; a name given twice runs once.

.PARAMETER HostName
Computers to reach over SSH (PowerShell 7), given as for -ComputerName.

.PARAMETER UserName
The account to log on with over SSH; the current one when not given.

.PARAMETER KeyFilePath
The private key to log on with over SSH.

.PARAMETER Port
The SSH port; 22 when not given.

.PARAMETER ThrottleLimit
How many computers are worked on at once (32 by default): Invoke-Command's -ThrottleLimit over
WinRM; over SSH, which has none, the computers go in batches of this many.

.PARAMETER Credential
The account to connect with; the current one when not given.

.PARAMETER Path
The portcheck.exe to copy; by default the one beside this script.

.EXAMPLE
Get-Content computers.txt | .\Invoke-Portcheck.ps1 -ThrottleLimit 64 |
    Select-Object ComputerName, Status, ExitCode, Reason,
        @{ n = 'ClosedPorts'; e = { $_.ClosedPorts -join ', ' } },
        @{ n = 'Failures'; e = { ($_.Failures | ForEach-Object { "$($_.Port) $($_.Reason)" }) -join '; ' } } |
    Export-Csv portcheck.csv -NoTypeInformation

.EXAMPLE
Get-ADComputer -Filter 'OperatingSystem -like "*Windows*"' | .\Invoke-Portcheck.ps1

.EXAMPLE
.\Invoke-Portcheck.ps1 -HostName pc-0042.corp.example -UserName admin -KeyFilePath ~/.ssh/id_ed25519
#>
[CmdletBinding(DefaultParameterSetName = 'WinRM')]
param(
    [Parameter(ParameterSetName = 'WinRM', Position = 0, ValueFromPipeline = $true)]
    [AllowEmptyCollection()]
    [AllowNull()]
    [object[]] $ComputerName,

    [Parameter(ParameterSetName = 'SSH', Mandatory = $true, Position = 0, ValueFromPipeline = $true)]
    [AllowEmptyCollection()]
    [AllowEmptyString()]
    [AllowNull()]
    [object[]] $HostName,

    [Parameter(ParameterSetName = 'SSH')]
    [string] $UserName,

    [Parameter(ParameterSetName = 'SSH')]
    [string] $KeyFilePath,

    [Parameter(ParameterSetName = 'SSH')]
    [ValidateRange(1, 65535)]
    [int] $Port,

    [ValidateRange(1, 10000)]
    [int] $ThrottleLimit = 32,

    [Parameter(ParameterSetName = 'WinRM')]
    [System.Management.Automation.PSCredential]
    [System.Management.Automation.Credential()]
    $Credential = [System.Management.Automation.PSCredential]::Empty,

    [string] $Path = (Join-Path $PSScriptRoot 'portcheck.exe')
)

begin {
    Set-StrictMode -Version 2.0

    # Why portcheck.exe gave no report, by its exit code: the same texts as collect.cmd's.
    $exitReasons = @{
        1    = 'portcheck.exe ended with exit code 1: Windows Sockets could not start'
        5    = 'portcheck.exe was not allowed to run: access denied (5)'
        1260 = 'portcheck.exe is blocked by policy (1260)'
        4551 = 'portcheck.exe is blocked by the code integrity policy (4551)'
        9009 = 'portcheck.exe not found'
    }

    # The result of one run of portcheck: its report (its standard output, as one string or as
    # lines) and its exit code, read into the fields of a computer's object. A report counts only
    # when it is whole: its Closed Ports line ended by a line feed, and naming exactly the ports
    # whose lines failed.
    function ConvertFrom-PortcheckReport {
        param(
            [AllowEmptyCollection()] [AllowEmptyString()] [AllowNull()] [string[]] $Report,
            [Nullable[int]] $ExitCode
        )
        # One string with line feeds (Get-Content -Raw, or a captured output) or the lines.
        $lines = @(@($Report) | Where-Object { $null -ne $_ } | ForEach-Object { $_ -split "`n" })
        $closedPorts = @()
        $failures = @()
        $everythingOk = $false
        $closedLine = -1
        $startupError = $null
        $host_ = $null
        for ($i = 0; $i -lt $lines.Count; $i++) {
            $line = $lines[$i].TrimEnd("`r")
            if ($line -match '^  \S.* \((.+)\)$') {
                $host_ = $Matches[1]
            } elseif ($line -match '^    Port (\S+)  ->  FAILED \((.*)\)$') {
                $failures += [pscustomobject]@{ Port = "${host_}:$($Matches[1])"; Reason = $Matches[2] }
            } elseif ($line -eq 'Everything ok!') {
                $everythingOk = $true
            } elseif ($line -match '^Closed Ports: (.*)$') {
                $closedLine = $i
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
            $reason = $exitReasons[[int]$ExitCode]
            if (-not $reason) { $reason = "portcheck.exe ended with exit code $ExitCode" }
            if ($startupError) { $reason += " ($startupError)" }
        } elseif ($closedLine -ge 0) {
            $failed = @($failures | ForEach-Object { $_.Port })
            if ($closedLine -eq $lines.Count - 1) {
                $reason = 'the report ends inside its Closed Ports line'
            } elseif (($closedPorts -join ', ') -cne ($failed -join ', ')) {
                $reason = 'the Closed Ports line does not name the failed ports'
            } else {
                $status = 'Blocked'
            }
        } elseif ($everythingOk) {
            $status = 'Ok'
        } else {
            $reason = 'portcheck.exe gave no report'
        }
        if ($status -eq 'NoReport') {
            $closedPorts = @()
            $failures = @()
        }
        [pscustomobject]@{
            Status      = $status
            ExitCode    = $ExitCode
            ClosedPorts = [string[]]$closedPorts
            Failures    = [object[]]$failures
            Reason      = $reason
        }
    }

    # The name of one entry of the list: a text as it is, less a '#' comment; of an object, its
    # DNSHostName or else its Name (as Get-ADComputer gives them).
    function Get-EntryName($Entry) {
        if ($null -eq $Entry) { return $null }
        if ($Entry -is [string]) { return ($Entry -replace '#.*$', '').Trim() }
        foreach ($property in 'DNSHostName', 'Name', 'ComputerName', 'HostName') {
            $found = $Entry.PSObject.Properties[$property]
            if ($found -and $found.Value) { return "$($found.Value)".Trim() }
        }
        return ("$Entry" -replace '#.*$', '').Trim()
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

    $names = [ordered]@{}
}

process {
    $entries = $ComputerName
    if ($PSCmdlet.ParameterSetName -eq 'SSH') { $entries = $HostName }
    foreach ($entry in @($entries)) {
        $name = Get-EntryName $entry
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
    $list = [string[]]@($names.Keys)

    # Invoke-Command on every computer at once, at most ThrottleLimit at a time. A computer that
    # cannot be reached gives an error instead of a result. Invoke-Command has no -ThrottleLimit
    # for SSH: there the computers go in batches of ThrottleLimit.
    $common = @{
        ScriptBlock   = $onComputer
        ArgumentList  = @($bytes, $digest)
        ErrorAction   = 'SilentlyContinue'
        ErrorVariable = '+remoteErrors'
    }
    $batches = @()
    if ($PSCmdlet.ParameterSetName -eq 'SSH') {
        if ($UserName) { $common.UserName = $UserName }
        if ($KeyFilePath) { $common.KeyFilePath = $KeyFilePath }
        if ($Port) { $common.Port = $Port }
        for ($at = 0; $at -lt $list.Count; $at += $ThrottleLimit) {
            $last = [Math]::Min($at + $ThrottleLimit, $list.Count) - 1
            $batches += , @{ HostName = [string[]]$list[$at..$last] }
        }
    } else {
        $common.ThrottleLimit = $ThrottleLimit
        if ($Credential -and $Credential -ne [System.Management.Automation.PSCredential]::Empty) {
            $common.Credential = $Credential
        }
        $batches += , @{ ComputerName = $list }
    }
    $remoteErrors = @()
    $results = @()
    foreach ($batch in $batches) {
        try {
            $results += @(Invoke-Command @common @batch)
        } catch {
            # Remoting as a whole cannot run (no WSMan client, for one).
            $remoteErrors += @($_)
        }
    }

    $answers = @{}
    foreach ($result in $results) {
        if ($result -and $result.PSComputerName -and -not $answers.ContainsKey($result.PSComputerName)) {
            $answers[$result.PSComputerName] = @{ Result = $result; Error = $null }
        }
    }
    # An error names its computer in its origin, its target or its text ("[NAME] Connecting to
    # remote server NAME failed ..."); one that names none is given to every computer without an
    # answer.
    $unnamedError = $null
    foreach ($record in @($remoteErrors)) {
        if (-not $record) { continue }
        if ($record -isnot [System.Management.Automation.ErrorRecord]) {
            if (-not $unnamedError) { $unnamedError = "$record" }
            continue
        }
        $name = $null
        if ($record.PSObject.Properties['OriginInfo'] -and $record.OriginInfo) {
            $name = $record.OriginInfo.PSComputerName
        }
        if (-not $name -and $record.TargetObject -is [string]) { $name = $record.TargetObject }
        if (-not $name -and "$($record.Exception.Message)" -match '^\[([^\]]+)\]') { $name = $Matches[1] }
        if ($name -and $names.Contains($name)) {
            if (-not $answers.ContainsKey($name)) {
                $answers[$name] = @{ Result = $null; Error = $record.Exception.Message }
            }
        } elseif (-not $unnamedError) {
            $unnamedError = $record.Exception.Message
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
