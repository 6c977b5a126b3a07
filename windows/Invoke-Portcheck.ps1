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

Every computer named gives one object, unreachable ones included, as soon as it has answered (or
its time is up), so one slow computer holds back no other's result:
  ComputerName  the name as given
  Status        Ok (every port open), Blocked (some ports closed: ClosedPorts, Failures),
                NoReport (portcheck gave no report: Reason says why) or Unreachable
  ExitCode      portcheck's exit code, or $null when it did not run
  ClosedPorts   the host:port pairs that failed, as in the report's "Closed Ports:" line
  Failures      one object per failed port: Port (host:port) and Reason (the failure text)
  Reason        why there is no report, or why the computer was not reached: the transport's
                own words (WinRM's error; over SSH, ssh's own message, such as "Connection
                refused" or "Permission denied (publickey)")

Each name is checked and tried on its own: a name that is no host name, or one that fails, is
that computer's Unreachable and no other's. The script ends with exit code 0 when every computer
gave a report (Ok or Blocked), and 1 otherwise.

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

.PARAMETER ConnectTimeout
Seconds to wait for a connection to be made (30 by default): SSH's -ConnectingTimeout, WinRM's
session option OpenTimeout.

.PARAMETER RunTimeout
Seconds that one computer's whole run may take, connection included (300 by default); a computer
that has not answered by then is Unreachable, with a Reason that says so.

.PARAMETER CsvPath
A CSV file to write the results to as well, one row per computer, UTF-8 with a byte order mark;
a cell that a spreadsheet would evaluate as a formula (beginning with =, +, -, @, a tab or a CR)
gets a leading '. Export-Csv writes such cells as they are.

.EXAMPLE
Get-Content computers.txt | .\Invoke-Portcheck.ps1 -ThrottleLimit 64 -CsvPath portcheck.csv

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

    [string] $Path = (Join-Path $PSScriptRoot 'portcheck.exe'),

    [ValidateRange(1, 3600)]
    [int] $ConnectTimeout = 30,

    [ValidateRange(1, 86400)]
    [int] $RunTimeout = 300,

    [string] $CsvPath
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

    # A CSV field: a cell that a spreadsheet would evaluate gets a leading ' (OWASP's advice
    # against formula injection), line ends and other control characters become blanks, quotes
    # are doubled.
    function ConvertTo-CsvField([AllowNull()] [string] $Text) {
        if ($null -eq $Text) { $Text = '' }
        if ($Text.Length -gt 0 -and "=+-@`t`r".IndexOf($Text[0]) -ge 0) { $Text = "'" + $Text }
        $Text = $Text -replace '[\x00-\x08\x0A-\x1F\x7F]', ' '
        '"' + $Text.Replace('"', '""') + '"'
    }

    # The rows as a CSV, UTF-8 with a byte order mark, written under a temporary name and renamed.
    function Write-PortcheckCsv($Rows, [string] $Path) {
        $text = New-Object System.Text.StringBuilder
        [void]$text.Append('"ComputerName","Status","ExitCode","ClosedPorts","Failures","Reason"').Append("`r`n")
        foreach ($row in $Rows) {
            $failures = @($row.Failures | ForEach-Object { "$($_.Port) $($_.Reason)" }) -join '; '
            $cells = @($row.ComputerName, $row.Status, "$($row.ExitCode)", ($row.ClosedPorts -join ', '), $failures, $row.Reason)
            [void]$text.Append((@($cells | ForEach-Object { ConvertTo-CsvField $_ }) -join ',')).Append("`r`n")
        }
        $full = $ExecutionContext.SessionState.Path.GetUnresolvedProviderPathFromPSPath($Path)
        $temporary = "$full.$([guid]::NewGuid().ToString('N')).tmp"
        [System.IO.File]::WriteAllText($temporary, $text.ToString(), (New-Object System.Text.UTF8Encoding($true)))
        Move-Item -LiteralPath $temporary -Destination $full -Force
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
    $exitCode = 0
    if ($names.Count -eq 0) { exit $exitCode }
    if (-not (Test-Path -LiteralPath $Path -PathType Leaf)) {
        throw "portcheck.exe not found: $Path"
    }
    $file = (Resolve-Path -LiteralPath $Path).ProviderPath
    $bytes = [System.IO.File]::ReadAllBytes($file)
    $digest = (Get-FileHash -Algorithm SHA256 -LiteralPath $file).Hash
    $ssh = $PSCmdlet.ParameterSetName -eq 'SSH'

    # What every Invoke-Command is given; each computer gets one of its own, as a job, so that
    # a name that Invoke-Command refuses, a transport that never answers or an error that names
    # no computer stays that computer's.
    $common = @{ ScriptBlock = $onComputer; ArgumentList = @($bytes, $digest); AsJob = $true }
    if ($ssh) {
        $common.ConnectingTimeout = $ConnectTimeout * 1000
        if ($UserName) { $common.UserName = $UserName }
        if ($KeyFilePath) { $common.KeyFilePath = $KeyFilePath }
        if ($Port) { $common.Port = $Port }
    } else {
        # New-PSSessionOption's -OpenTimeout and -OperationTimeout, as the object holds them
        # (PowerShell on Linux has the object but not those parameters).
        $options = New-Object System.Management.Automation.Remoting.PSSessionOption
        $options.OpenTimeout = [TimeSpan]::FromSeconds($ConnectTimeout)
        $options.OperationTimeout = [TimeSpan]::FromSeconds($RunTimeout)
        $common.SessionOption = $options
        if ($Credential -and $Credential -ne [System.Management.Automation.PSCredential]::Empty) {
            $common.Credential = $Credential
        }
    }

    # Over SSH, PowerShell's error says only that the transport ended ("The SSH transport process
    # has abruptly terminated"); ssh itself says why on its standard error, which PowerShell
    # does not keep. ssh is run once more, in batch mode with the same time-out, for its words.
    function Get-SshCause([string] $Name) {
        $arguments = @('-o', 'BatchMode=yes', '-o', "ConnectTimeout=$ConnectTimeout")
        if ($UserName) { $arguments += @('-l', $UserName) }
        if ($KeyFilePath) { $arguments += @('-i', $KeyFilePath) }
        if ($Port) { $arguments += @('-p', "$Port") }
        try {
            $said = @(& ssh @arguments -- $Name exit 2>&1 | ForEach-Object { "$_".Trim() } | Where-Object { $_ })
        } catch {
            return $null
        }
        if ($said.Count -gt 0) { return $said[-1] }
        return $null
    }

    function New-Row([string] $Name, [string] $Reason) {
        [pscustomobject]@{
            ComputerName = $Name; Status = 'Unreachable'; ExitCode = $null
            ClosedPorts = [string[]]@(); Failures = [object[]]@(); Reason = $Reason
        }
    }

    # The row of a finished job: the remote part's answer, or the transport's error.
    function Read-Job($Job, [string] $Name) {
        $errors = @()
        $answers = @(Receive-Job -Job $Job -ErrorAction SilentlyContinue -ErrorVariable errors)
        $answer = $answers | Where-Object { $_ -and $_.PSObject.Properties['Report'] } | Select-Object -First 1
        if ($answer) {
            $parsed = ConvertFrom-PortcheckReport -Report $answer.Report -ExitCode $answer.ExitCode
            $row = New-Row $Name $parsed.Reason
            $row.Status = $parsed.Status
            $row.ExitCode = $parsed.ExitCode
            $row.ClosedPorts = $parsed.ClosedPorts
            $row.Failures = $parsed.Failures
            if ($answer.Problem) { $row.Status = 'NoReport'; $row.Reason = $answer.Problem }
            return $row
        }
        $reason = @($errors | ForEach-Object { $_.Exception.Message } | Where-Object { $_ }) | Select-Object -First 1
        if (-not $reason -and $Job.JobStateInfo.Reason) { $reason = $Job.JobStateInfo.Reason.Message }
        if (-not $reason) { $reason = 'no answer over remoting' }
        if ($ssh) {
            $cause = Get-SshCause $Name
            if ($cause) { $reason = "$reason ($cause)" }
        }
        New-Row $Name $reason
    }

    $rows = New-Object System.Collections.Generic.List[object]
    $emit = {
        param($row)
        if ($row.Status -ne 'Ok' -and $row.Status -ne 'Blocked') { $script:exitCode = 1 }
        $rows.Add($row)
        $row
    }
    $waiting = New-Object System.Collections.Generic.Queue[string]
    foreach ($name in $names.Keys) { $waiting.Enqueue($name) }
    $running = New-Object System.Collections.Generic.List[object]
    while ($waiting.Count -gt 0 -or $running.Count -gt 0) {
        while ($waiting.Count -gt 0 -and $running.Count -lt $ThrottleLimit) {
            $name = $waiting.Dequeue()
            if ([System.Uri]::CheckHostName($name) -eq [System.UriHostNameType]::Unknown) {
                & $emit (New-Row $name 'not a valid computer name')
                continue
            }
            $target = @{ ComputerName = $name }
            if ($ssh) { $target = @{ HostName = $name } }
            try {
                $job = Invoke-Command @common @target -ErrorAction Stop
                $running.Add(@{ Name = $name; Job = $job; Deadline = [DateTime]::UtcNow.AddSeconds($RunTimeout) })
            } catch {
                & $emit (New-Row $name $_.Exception.Message)
            }
        }
        if ($running.Count -eq 0) { continue }
        # Until one of them ends or the first deadline comes.
        $first = [DateTime]::MaxValue
        $jobs = @()
        foreach ($entry in $running.ToArray()) {
            if ($entry.Deadline -lt $first) { $first = $entry.Deadline }
            $jobs += $entry.Job
        }
        $wait = [int][Math]::Ceiling(($first - [DateTime]::UtcNow).TotalSeconds)
        if ($wait -gt 0) { [void](Wait-Job -Job $jobs -Any -Timeout $wait) }
        foreach ($entry in $running.ToArray()) {
            $state = $entry.Job.State
            if ($state -in 'Completed', 'Failed', 'Stopped', 'Disconnected') {
                [void]$running.Remove($entry)
                & $emit (Read-Job $entry.Job $entry.Name)
                Remove-Job -Job $entry.Job -Force -ErrorAction SilentlyContinue
            } elseif ([DateTime]::UtcNow -ge $entry.Deadline) {
                [void]$running.Remove($entry)
                Stop-Job -Job $entry.Job -ErrorAction SilentlyContinue
                Remove-Job -Job $entry.Job -Force -ErrorAction SilentlyContinue
                $reason = "no answer within $RunTimeout s"
                if ($ssh) {
                    $cause = Get-SshCause $entry.Name
                    if ($cause) { $reason = "$reason ($cause)" }
                }
                & $emit (New-Row $entry.Name $reason)
            }
        }
    }
    if ($CsvPath) { Write-PortcheckCsv -Rows $rows -Path $CsvPath }
    exit $exitCode
}
