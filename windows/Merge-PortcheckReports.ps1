<#
.SYNOPSIS
Merges the files that collect.cmd wrote into a folder, one per machine, into
FOLDER\portcheck-reports.csv.

.DESCRIPTION
Writes a header row, then one row per entry of the folder whose name ends in .txt: its name
(Computer), Time, User, ExitCode, Status, ClosedPorts, Reasons (each failed port with its failure
text, why there is no report, what was wrong with the computer name), Owner and Check. Check is
empty for a machine's whole file as collect.cmd writes it, and otherwise says what is wrong with
the entry; every entry with a Check is named again at the end of the output. Runs on Windows
PowerShell 5.1 and on PowerShell 7.

Whatever a machine or a user wrote into the folder is only data here, and the folder may hold
anything: an entry is read only when it is a plain file (no folder, no link or other reparse
point, no device name such as CON.txt or COM1.txt, which Windows would open as the device) of at
most 512 KiB and 20,000 lines; any other entry gets its row, with a Check that says why it was
not read. The other checks: a name that collect.cmd does not give a file, an entry that only a
wildcard matches (PC-0042.txtx, whose 8.3 name ends in .TXT), a text that is not ASCII with CR LF
line ends (UTF-16, a byte order mark, NUL or other control bytes, a CR alone), a line that
collect.cmd does not write or writes once (two Status lines), a Computer line that is not the
file's name, a derived name that is not the digest of its Name given, a Status that the report
does not bear out (a report cut off, a Closed Ports line that does not name the failed ports), and
an owner that is not the machine's account.

Every cell that a spreadsheet could take for a formula (beginning with =, +, -, @, a tab or a CR)
gets a leading ', double quotes are doubled, line ends become blanks, and a cell is cut at 32,000
characters (Excel's limit is 32,767). The CSV is UTF-8 with a byte order mark, so that Excel shows
every name as it is; it is written under a temporary name and then renamed.

.PARAMETER Folder
The folder that collect.cmd writes into.

.PARAMETER CollectedAs
System (the default): collect.cmd runs as SYSTEM (a startup script or a scheduled task), so each
file must be owned by its machine's account, DOMAIN\NAME$; a file that is not gets a Check.
User: collect.cmd runs as a logon script, each file is owned by the user who logged on, and the
owner is shown, not judged.

.PARAMETER Domain
The machines' domain, for the owner DOMAIN\NAME$; this account's domain by default.

.EXAMPLE
.\Merge-PortcheckReports.ps1 \\server\portcheck$

.EXAMPLE
.\Merge-PortcheckReports.ps1 D:\portcheck -CollectedAs User
#>
[CmdletBinding()]
param(
    [Parameter(Mandatory = $true, Position = 0)]
    [string] $Folder,

    [ValidateSet('System', 'User')]
    [string] $CollectedAs = 'System',

    [string] $Domain = $env:USERDOMAIN
)

Set-StrictMode -Version 2.0
$ErrorActionPreference = 'Stop'

# A machine's whole file holds a header and the report of one run of portcheck: the catalogue's
# few hundred lines, a report of 2,000 closed ports some 200 KB. An entry past either bound is a
# file that no run wrote, and costs no more than a look at its size.
$kMaxBytes = 512KB
$kMaxLines = 20000
$kMaxCell = 32000
$kHeaderKeys = @('Computer', 'User', 'Time', 'Exit code', 'Status', 'Reason', 'Name check', 'Name given')

# The names collect.cmd gives a file: a computer name as it is (the characters of a DNS label, at
# most 15, no device name), or one it made: name- and 16 hex digits of the name's digest, or
# name-none-, name-unknown- or name-unchecked- and the run's stamp.
$kDeviceName = '^(CON|PRN|AUX|NUL|CONIN\$|CONOUT\$|COM[0-9\u00b9\u00b2\u00b3]|LPT[0-9\u00b9\u00b2\u00b3])$'
$kComputerName = '^[A-Za-z0-9-]{1,15}$'
$kDerivedName = '^name-([0-9a-f]{16}|(none|unknown|unchecked)-[0-9]+-[0-9]+)$'

# A CSV field: a cell that a spreadsheet would evaluate gets a leading ' (OWASP's advice against
# formula injection), line ends and other control characters become blanks, quotes are doubled.
function ConvertTo-CsvField([AllowNull()] [string] $Text) {
    if ($null -eq $Text) { $Text = '' }
    if ($Text.Length -gt $kMaxCell) { $Text = $Text.Substring(0, $kMaxCell) + ' ... (cut: see the file)' }
    if ($Text.Length -gt 0 -and "=+-@`t`r".IndexOf($Text[0]) -ge 0) { $Text = "'" + $Text }
    $Text = $Text -replace '[\x00-\x08\x0A-\x1F\x7F]', ' '
    '"' + $Text.Replace('"', '""') + '"'
}

# The owner of a file, as Windows' security descriptor gives it (Get-Acl's Owner, DOMAIN\NAME);
# $null where Get-Acl is not there (PowerShell on Linux) or cannot read it.
# Whether there is one is asked once: a command that is not there costs a search of the PATH
# and the modules each time.
$kHaveGetAcl = [bool](Get-Command Get-Acl -ErrorAction SilentlyContinue)
function Get-EntryOwner([string] $Path) {
    if (-not $kHaveGetAcl) { return $null }
    try { return (Get-Acl -LiteralPath $Path).Owner } catch { return $null }
}

# What portcheck's report says: Ok (it ends in "Everything ok!"), Blocked (its Closed Ports line
# names exactly the ports whose lines failed, and a line end follows it) or NoReport with a reason.
function Read-Report([string[]] $Lines) {
    $closedPorts = @()
    $failures = @()
    $everythingOk = $false
    $closedLine = -1
    $group = $null
    for ($i = 0; $i -lt $Lines.Count; $i++) {
        $line = $Lines[$i]
        if ($line -match '^  \S.* \((.+)\)$') {
            $group = $Matches[1]
        } elseif ($line -match '^    Port (\S+)  ->  FAILED \((.*)\)$') {
            $failures += "${group}:$($Matches[1]) $($Matches[2])"
            $closedPorts += , "${group}:$($Matches[1])"
        } elseif ($line -ceq 'Everything ok!') {
            $everythingOk = $true
        } elseif ($line -match '^Closed Ports: (.*)$') {
            $closedLine = $i
            $listed = $Matches[1]
        }
    }
    $result = @{ Status = 'NoReport'; Reason = 'portcheck.exe gave no report'; ClosedPorts = ''; Failures = @() }
    if ($closedLine -ge 0) {
        if ($closedLine -eq $Lines.Count - 1) {
            $result.Reason = 'the report ends inside its Closed Ports line'
        } elseif ($listed -cne ($closedPorts -join ', ')) {
            $result.Reason = 'the Closed Ports line does not name the failed ports'
        } else {
            $result = @{ Status = 'Blocked'; Reason = $null; ClosedPorts = $listed; Failures = $failures }
        }
    } elseif ($everythingOk) {
        $result = @{ Status = 'Ok'; Reason = $null; ClosedPorts = ''; Failures = @() }
    }
    $result
}

# The text of a file's bytes, and what in them collect.cmd does not write (it writes ASCII).
function ConvertFrom-EntryBytes([byte[]] $Bytes, [System.Collections.Generic.List[string]] $Checks) {
    if ($Bytes.Length -ge 2 -and $Bytes[0] -eq 0xFF -and $Bytes[1] -eq 0xFE) {
        $Checks.Add('UTF-16LE text, not ASCII')
        return [System.Text.Encoding]::Unicode.GetString($Bytes, 2, $Bytes.Length - 2)
    }
    if ($Bytes.Length -ge 2 -and $Bytes[0] -eq 0xFE -and $Bytes[1] -eq 0xFF) {
        $Checks.Add('UTF-16BE text, not ASCII')
        return [System.Text.Encoding]::BigEndianUnicode.GetString($Bytes, 2, $Bytes.Length - 2)
    }
    $start = 0
    if ($Bytes.Length -ge 3 -and $Bytes[0] -eq 0xEF -and $Bytes[1] -eq 0xBB -and $Bytes[2] -eq 0xBF) {
        $Checks.Add('UTF-8 with a byte order mark, not ASCII')
        $start = 3
    }
    $text = (New-Object System.Text.UTF8Encoding($false, $false)).GetString($Bytes, $start, $Bytes.Length - $start)
    if ($text.IndexOf([char]0) -ge 0) {
        $Checks.Add('NUL bytes: not a text')
        $text = $text.Replace([string][char]0, '')
    } elseif ($text -match '[^\x09\x0A\x0D\x20-\x7E]') {
        if ($start -eq 0 -and $text -match '[^\x00-\x7F]') { $Checks.Add('bytes outside ASCII') }
        if ($text -match '[\x00-\x08\x0B\x0C\x0E-\x1F\x7F]') { $Checks.Add('control characters') }
    }
    if ($text -match '\r(?!\n)') { $Checks.Add('a CR that ends no line (CR LF)') }
    $text
}

# The row of one entry of the folder.
function Read-Entry([System.IO.FileSystemInfo] $Entry) {
    $checks = New-Object System.Collections.Generic.List[string]
    $reasons = New-Object System.Collections.Generic.List[string]
    $fields = @{}
    $computer = $Entry.Name
    if ($Entry.Extension -eq '.txt') { $computer = [System.IO.Path]::GetFileNameWithoutExtension($Entry.Name) }
    $row = [ordered]@{
        Computer = $computer; Time = $null; User = $null; ExitCode = $null; Status = $null
        ClosedPorts = $null; Reasons = $null; Owner = $null; Check = $null
    }
    $extension = [System.IO.Path]::GetExtension($Entry.Name)
    $stem = ($Entry.Name -split '\.')[0].TrimEnd(' ')
    if ($extension -ne '.txt') {
        $checks.Add("only a wildcard matches it (its 8.3 name ends in .TXT): not a machine's file")
    } elseif ($stem -match $kDeviceName) {
        $checks.Add('a device name, which Windows opens as the device: not opened')
    } elseif ($Entry.Attributes -band [System.IO.FileAttributes]::Directory) {
        $checks.Add('a folder, not a file')
    } elseif ($Entry.Attributes -band [System.IO.FileAttributes]::ReparsePoint) {
        $checks.Add('a link (a reparse point), not a file: not read')
    } elseif ($Entry.Length -gt $kMaxBytes) {
        $checks.Add("$($Entry.Length) bytes, more than the $($kMaxBytes / 1KB) KiB of a machine's file: not read")
    } else {
        $bytes = $null
        try {
            $stream = New-Object System.IO.FileStream($Entry.FullName, [System.IO.FileMode]::Open,
                [System.IO.FileAccess]::Read, ([System.IO.FileShare]::ReadWrite -bor [System.IO.FileShare]::Delete))
            try {
                $bytes = New-Object byte[] ([Math]::Min($stream.Length, $kMaxBytes + 1))
                $got = 0
                while ($got -lt $bytes.Length) {
                    $read = $stream.Read($bytes, $got, $bytes.Length - $got)
                    if ($read -le 0) { break }
                    $got += $read
                }
                if ($got -lt $bytes.Length) { [Array]::Resize([ref]$bytes, $got) }
            } finally {
                $stream.Dispose()
            }
        } catch {
            $checks.Add("cannot be read: $($_.Exception.Message)")
        }
        if ($null -ne $bytes -and $bytes.Length -gt $kMaxBytes) {
            $checks.Add("more than the $($kMaxBytes / 1KB) KiB of a machine's file: not read")
        } elseif ($null -ne $bytes) {
            $text = ConvertFrom-EntryBytes $bytes $checks
            # Counted by two string operations before any split: a file of many short lines costs
            # what a small one does.
            $breaks = [Math]::Max($text.Length - $text.Replace("`n", '').Length, $text.Length - $text.Replace("`r", '').Length)
            if ($breaks -ge $kMaxLines) {
                $checks.Add("$($breaks + 1) lines, more than the $kMaxLines of a machine's file: not read")
            } else {
                Read-Lines ($text -split '\r\n|\r|\n') $fields $checks $reasons $row
            }
        }
        $owner = Get-EntryOwner $Entry.FullName
        $row.Owner = $owner
        if ($CollectedAs -eq 'System') {
            $expected = "$Domain\$computer`$"
            if (-not $owner) {
                $checks.Add('its owner cannot be read')
            } elseif ($owner -ne $expected) {
                $checks.Add("owned by $owner, not by the machine's account $expected")
            }
        }
    }
    if ($extension -eq '.txt' -and $computer -notmatch $kComputerName -and $computer -cnotmatch $kDerivedName) {
        $checks.Insert(0, 'a name that collect.cmd does not give a file')
    }
    $row.Reasons = $reasons -join '; '
    $row.Check = $checks -join '; '
    $row
}

# The header's "Key: value" lines up to "Report:", then the report, into the row.
function Read-Lines([string[]] $Lines, [hashtable] $Fields, $Checks, $Reasons, $Row) {
    $at = 0
    $reportAt = -1
    for (; $at -lt $Lines.Count; $at++) {
        $line = $Lines[$at]
        if ($line -ceq 'Report:') { $reportAt = $at + 1; break }
        if ($line -eq '') { continue }
        $key, $value = $line -split ': ', 2
        if ($null -eq $value -or $kHeaderKeys -cnotcontains $key) {
            $Checks.Add("a line that collect.cmd does not write: $line")
        } elseif ($Fields.ContainsKey($key)) {
            $Checks.Add("two $key lines")
        } else {
            $Fields[$key] = $value
        }
    }
    foreach ($key in 'Computer', 'User', 'Time', 'Exit code', 'Status') {
        if (-not $Fields.ContainsKey($key)) { $Checks.Add("no $key line") }
    }
    if ($reportAt -lt 0) { $Checks.Add('no Report line') }
    $Row.Time = $Fields['Time']
    $Row.User = $Fields['User']
    $Row.ExitCode = $Fields['Exit code']
    $Row.Status = $Fields['Status']
    if ($Fields.ContainsKey('Computer') -and $Fields['Computer'] -ne $Row.Computer) {
        $Checks.Add("its Computer line names $($Fields['Computer'])")
    }
    if ($Fields.ContainsKey('Name check')) {
        $given = $null
        if ($Fields.ContainsKey('Name given')) {
            $given = Get-NameGiven $Fields['Name given'] $Row.Computer $Checks
        }
        $Reasons.Add("computer name as given: $given ($($Fields['Name check']))")
    } elseif ($Row.Computer -cmatch $kDerivedName) {
        $Checks.Add('a made name without a Name check line')
    }
    if ($Fields.ContainsKey('Reason')) { $Reasons.Add($Fields['Reason']) }
    if ($reportAt -lt 0) { return }
    $report = Read-Report $Lines[$reportAt..($Lines.Count - 1)]
    $Row.ClosedPorts = $report.ClosedPorts
    foreach ($failure in $report.Failures) { $Reasons.Add($failure) }
    $status = $Fields['Status']
    if ($Fields['Exit code'] -eq '0' -and $status -ne $report.Status) {
        $says = $report.Status
        if ($report.Reason) { $says += " ($($report.Reason))" }
        $Checks.Add("its Status is $status, its report reads $says")
    } elseif ($Fields['Exit code'] -ne '0' -and $status -ne 'NoReport') {
        $Checks.Add("its Status is $status after exit code $($Fields['Exit code'])")
    } elseif ($status -notin 'Ok', 'Blocked', 'NoReport') {
        $Checks.Add('an unknown Status')
    }
}

# The computer name as given, from the hex of its UTF-16LE bytes ("name-" and the name, CR LF),
# checked against the made name, which holds the first 16 hex digits of their SHA-256.
function Get-NameGiven([string] $Hex, [string] $Computer, $Checks) {
    $Hex = $Hex.Trim()
    if ($Hex -notmatch '^([0-9a-fA-F]{4})+$') {
        $Checks.Add('a Name given line that is not hex')
        return $null
    }
    $bytes = New-Object byte[] ($Hex.Length / 2)
    for ($i = 0; $i -lt $bytes.Length; $i++) { $bytes[$i] = [Convert]::ToByte($Hex.Substring($i * 2, 2), 16) }
    $sha = [System.Security.Cryptography.SHA256]::Create()
    $digest = -join ($sha.ComputeHash($bytes)[0..7] | ForEach-Object { $_.ToString('x2') })
    if ($Computer -cmatch '^name-[0-9a-f]{16}$' -and $Computer -cne "name-$digest") {
        $Checks.Add('its name is not the digest of its Name given')
    }
    [System.Text.Encoding]::Unicode.GetString($bytes) -replace '^name-', '' -replace '\r\n$', ''
}

$directory = New-Object System.IO.DirectoryInfo($Folder)
if (-not $directory.Exists) {
    Write-Error "Merge-PortcheckReports.ps1: no folder `"$Folder`"" -ErrorAction Continue
    exit 1
}
$csv = Join-Path $directory.FullName 'portcheck-reports.csv'
$temporary = Join-Path $directory.FullName ('portcheck-reports.' + [guid]::NewGuid().ToString('N') + '.tmp')
$columns = 'Computer', 'Time', 'User', 'ExitCode', 'Status', 'ClosedPorts', 'Reasons', 'Owner', 'Check'
$text = New-Object System.Text.StringBuilder
[void]$text.Append((($columns | ForEach-Object { ConvertTo-CsvField $_ }) -join ',')).Append("`r`n")
# Every entry of the folder, by its own name: a wildcard (*.txt) would also match names whose 8.3
# name ends in .TXT, which are named here as such instead.
$entries = @($directory.EnumerateFileSystemInfos() | Where-Object { $_.Extension -match '^\.txt' } |
        Sort-Object -Property Name -CaseSensitive)
$flagged = New-Object System.Collections.Generic.List[string]
foreach ($entry in $entries) {
    $row = Read-Entry $entry
    $cells = foreach ($column in $columns) { ConvertTo-CsvField $row[$column] }
    [void]$text.Append(($cells -join ',')).Append("`r`n")
    if ($row.Check) { $flagged.Add("  $($entry.Name): $($row.Check)") }
}
try {
    [System.IO.File]::WriteAllText($temporary, $text.ToString(), (New-Object System.Text.UTF8Encoding($true)))
    Move-Item -LiteralPath $temporary -Destination $csv -Force
} catch {
    Remove-Item -LiteralPath $temporary -Force -ErrorAction SilentlyContinue
    Write-Error "Merge-PortcheckReports.ps1: cannot write `"$csv`": $($_.Exception.Message)" -ErrorAction Continue
    exit 1
}
"$($entries.Count) machines in `"$csv`""
if ($flagged.Count -gt 0) {
    "$($flagged.Count) of them with a Check, which says what is wrong:"
    $flagged
}
exit 0
