# Pester tests of Invoke-Portcheck.ps1 under PowerShell 7, run by invoke_portcheck_test.sh with
# $env:PORTCHECK_TEST_* set: the script (SCRIPT), the real reports that the native portcheck
# wrote in a network namespace of the test's own (REPORTS: open, refused, dropped, unreachable,
# each NAME.txt with its exit code in NAME.status), the failed pairs of those reports, and the
# file to hand over as portcheck.exe (PORTCHECK). Remoting is Invoke-Command, mocked here; the
# run over real SSH remoting is the test's second part (invoke_portcheck_ssh.Tests.ps1).
BeforeAll {
    Set-StrictMode -Version 2.0
    $script:Script = $env:PORTCHECK_TEST_SCRIPT
    $script:Reports = $env:PORTCHECK_TEST_REPORTS
    $script:Portcheck = $env:PORTCHECK_TEST_PORTCHECK
    # The parser and its table of exit codes, taken from the script's text: the script itself
    # needs no hook for tests.
    $errors = $null
    $ast = [System.Management.Automation.Language.Parser]::ParseFile($script:Script, [ref]$null, [ref]$errors)
    if ($errors) { throw "the script does not parse: $($errors[0].Message)" }
    $parts = $ast.FindAll({
            param($node)
            ($node -is [System.Management.Automation.Language.FunctionDefinitionAst] -and
                $node.Name -eq 'ConvertFrom-PortcheckReport') -or
            ($node -is [System.Management.Automation.Language.AssignmentStatementAst] -and
                $node.Left.Extent.Text -eq '$exitReasons')
        }, $true)
    foreach ($part in $parts) { . ([scriptblock]::Create($part.Extent.Text)) }

    function Read-Report([string] $Name) {
        $path = Join-Path $script:Reports "$Name.txt"
        @{
            Lines = @(Get-Content -LiteralPath $path)
            Raw   = Get-Content -LiteralPath $path -Raw
            Code  = [int](Get-Content -LiteralPath (Join-Path $script:Reports "$Name.status"))
        }
    }
    # What the remote part gives for one computer. Global, as are the texts the mocks use: a mock's
    # body runs where the script calls Invoke-Command, not in this file's scope.
    function global:New-Answer([string] $Name, [string[]] $Report, $Code = 0, $Problem = $null) {
        [pscustomobject]@{ PSComputerName = $Name; Report = $Report; ExitCode = $Code; Problem = $Problem }
    }
}

Describe 'ConvertFrom-PortcheckReport' {
    BeforeDiscovery {
        $refused = 'connection refused - port closed or rejected'
        $first = $env:PORTCHECK_TEST_REFUSED_FIRST
        $last = $env:PORTCHECK_TEST_REFUSED_LAST
        $new = $env:PORTCHECK_TEST_HOST_NEW
        $reportCases = foreach ($form in 'Lines', 'Raw') {
            @{ Form = $form; File = 'open'; Status = 'Ok'; Closed = @(); Failures = @() }
            @{ Form = $form; File = 'refused'; Status = 'Blocked'; Closed = @($first, $last)
                Failures = @("$first=$refused", "$last=$refused") }
            @{ Form = $form; File = 'dropped'; Status = 'Blocked'; Closed = @("${new}:7302")
                Failures = @("${new}:7302=timeout - probably blocked by firewall") }
            @{ Form = $form; File = 'unreachable'; Status = 'Blocked'; Closed = @("${new}:7303", "${new}:7304")
                Failures = @("${new}:7303=host unreachable", "${new}:7304=network unreachable") }
        }
        $exitCases = @(
            @{ Code = 1; Output = @('WSAStartup failed with error: 10091')
                Reason = 'portcheck.exe ended with exit code 1: Windows Sockets could not start (WSAStartup failed with error: 10091)' }
            @{ Code = 5; Output = @(); Reason = 'portcheck.exe was not allowed to run: access denied (5)' }
            @{ Code = 1260; Output = @(); Reason = 'portcheck.exe is blocked by policy (1260)' }
            @{ Code = 4551; Output = @(); Reason = 'portcheck.exe is blocked by the code integrity policy (4551)' }
            @{ Code = -1073741819; Output = @(); Reason = 'portcheck.exe ended with exit code -1073741819' }
        )
    }

    It 'reads the <File> report given as <Form>' -TestCases $reportCases {
        $report = Read-Report $File
        $parsed = ConvertFrom-PortcheckReport -Report $report[$Form] -ExitCode $report.Code
        $parsed.Status | Should -BeExactly $Status
        $parsed.ExitCode | Should -Be 0
        @($parsed.ClosedPorts) | Should -Be $Closed
        @($parsed.Failures | ForEach-Object { "$($_.Port)=$($_.Reason)" }) | Should -Be $Failures
        $parsed.Reason | Should -BeNullOrEmpty
    }

    It 'gives NoReport, never a port, for a report cut off inside its Closed Ports line (<Form>)' -TestCases @(
        @{ Form = 'Raw' }, @{ Form = 'Lines' }
    ) {
        $raw = (Read-Report 'refused').Raw
        $at = $raw.IndexOf('Closed Ports: ') + 'Closed Ports: '.Length + 5
        $cut = $raw.Substring(0, $at)
        if ($Form -eq 'Lines') { $cut = @($cut -split "`n") }
        $parsed = ConvertFrom-PortcheckReport -Report $cut -ExitCode 0
        $parsed.Status | Should -BeExactly 'NoReport'
        $parsed.Reason | Should -BeExactly 'the report ends inside its Closed Ports line'
        @($parsed.ClosedPorts).Count | Should -Be 0
        @($parsed.Failures).Count | Should -Be 0
    }

    It 'gives NoReport for a Closed Ports line that does not name the failed ports' {
        $lines = @((Read-Report 'refused').Lines | Where-Object { $_ -notmatch '^    Port .*FAILED' })
        $parsed = ConvertFrom-PortcheckReport -Report $lines -ExitCode 0
        $parsed.Status | Should -BeExactly 'NoReport'
        $parsed.Reason | Should -BeExactly 'the Closed Ports line does not name the failed ports'
    }

    It 'gives NoReport for no output' {
        $parsed = ConvertFrom-PortcheckReport -Report @() -ExitCode 0
        "$($parsed.Status) $($parsed.Reason)" | Should -BeExactly 'NoReport portcheck.exe gave no report'
        (ConvertFrom-PortcheckReport -Report $null -ExitCode $null).Reason | Should -BeExactly 'portcheck.exe did not run'
    }

    It 'reads exit code <Code> as collect.cmd does' -TestCases $exitCases {
        $parsed = ConvertFrom-PortcheckReport -Report $Output -ExitCode $Code
        $parsed.Status | Should -BeExactly 'NoReport'
        $parsed.Reason | Should -BeExactly $Reason
    }
}

Describe 'Invoke-Portcheck.ps1 with Invoke-Command mocked' {
    BeforeAll {
        $global:okReport = @('Everything ok!', '')
        # Invoke-Command -AsJob gives a job: here a thread job that gives the answer, or writes the
        # error, or waits until it is stopped.
        function global:New-AnswerJob($Answer) { Start-ThreadJob -ScriptBlock { param($a) $a } -ArgumentList $Answer }
        function global:New-ErrorJob([string] $Message) {
            Start-ThreadJob -ScriptBlock { param($m) Write-Error -Message $m } -ArgumentList $Message
        }
        function global:New-HangingJob { Start-ThreadJob -ScriptBlock { Start-Sleep -Seconds 3600 } }
        function Get-Rows($Rows) { @($Rows | ForEach-Object { "$($_.ComputerName)=$($_.Status)" }) }
    }

    It 'takes objects with Name or DNSHostName, as Get-ADComputer gives them, one Invoke-Command each' {
        Mock Invoke-Command { New-AnswerJob (New-Answer $ComputerName[0] $global:okReport) }
        $computers = @(
            [pscustomobject]@{ Name = 'PC-0001' }
            [pscustomobject]@{ Name = 'PC-0002'; DNSHostName = 'pc-0002.corp.example' }
            'PC-0003  # by the door'
        )
        $rows = @($computers | & $script:Script -Path $script:Portcheck)
        $LASTEXITCODE | Should -Be 0
        Get-Rows $rows | Sort-Object | Should -Be @('PC-0001=Ok', 'pc-0002.corp.example=Ok', 'PC-0003=Ok')
        Should -Invoke Invoke-Command -Times 3 -Exactly -ParameterFilter { $AsJob -and @($ComputerName).Count -eq 1 }
    }

    It 'keeps a name that is no host name, or one that Invoke-Command refuses, that entry''s alone' {
        Mock Invoke-Command {
            if ($ComputerName[0] -eq 'pc-refused') { throw 'The WinRM client cannot process the request.' }
            New-AnswerJob (New-Answer $ComputerName[0] $global:okReport)
        }
        $given = @('PC-0001', 'bad name', 'pc-refused', '=cmd|'' /C calc''!A0', 'PC-0002', 'pc-0001', '', '# x')
        $rows = @($given | & $script:Script -Path $script:Portcheck)
        $LASTEXITCODE | Should -Be 1
        Get-Rows $rows | Sort-Object | Should -Be @("=cmd|' /C calc'!A0=Unreachable", 'bad name=Unreachable',
            'PC-0001=Ok', 'PC-0002=Ok', 'pc-refused=Unreachable')
        ($rows | Where-Object ComputerName -EQ 'bad name').Reason | Should -BeExactly 'not a valid computer name'
        ($rows | Where-Object ComputerName -EQ 'pc-refused').Reason | Should -BeExactly 'The WinRM client cannot process the request.'
        Should -Invoke Invoke-Command -Times 0 -Exactly -ParameterFilter { $ComputerName -contains 'bad name' }
    }

    It 'gives each computer''s row as it answers, and a computer that never does its own within -RunTimeout' {
        Mock Invoke-Command {
            switch ($ComputerName[0]) {
                'pc-hang' { New-HangingJob }
                'pc-gone' { New-ErrorJob '[pc-gone] Connecting to remote server pc-gone failed' }
                default { New-AnswerJob (New-Answer $ComputerName[0] $global:okReport) }
            }
        }
        $watch = [System.Diagnostics.Stopwatch]::StartNew()
        $rows = @('pc-hang', 'pc-gone', 'PC-0001' | & $script:Script -Path $script:Portcheck -RunTimeout 2)
        $watch.Stop()
        Get-Rows $rows | Select-Object -Last 1 | Should -BeExactly 'pc-hang=Unreachable'
        Get-Rows $rows | Sort-Object | Should -Be @('PC-0001=Ok', 'pc-gone=Unreachable', 'pc-hang=Unreachable')
        $rows[-1].Reason | Should -BeExactly 'no answer within 2 s'
        ($rows | Where-Object ComputerName -EQ 'pc-gone').Reason | Should -BeExactly '[pc-gone] Connecting to remote server pc-gone failed'
        $watch.Elapsed.TotalSeconds | Should -BeLessThan 30
    }

    It 'hands the connecting time-out to WinRM''s session options' {
        Mock Invoke-Command { New-AnswerJob (New-Answer $ComputerName[0] $global:okReport) }
        $null = & $script:Script -ComputerName 'PC-0001' -Path $script:Portcheck -ConnectTimeout 7 -RunTimeout 70
        Should -Invoke Invoke-Command -Times 1 -Exactly -ParameterFilter {
            $SessionOption.OpenTimeout.TotalSeconds -eq 7 -and $SessionOption.OperationTimeout.TotalSeconds -eq 70
        }
    }

    It 'reads the remote part''s answer: report, exit code, a copy that arrived changed' {
        $global:refusedReport = (Read-Report 'refused').Lines
        Mock Invoke-Command {
            $answer = switch ($ComputerName[0]) {
                'PC-OPEN' { New-Answer 'PC-OPEN' $global:okReport }
                'PC-BLOCKED' { New-Answer 'PC-BLOCKED' $global:refusedReport }
                'PC-POLICY' { New-Answer 'PC-POLICY' @() 1260 }
                'PC-TAMPERED' { New-Answer 'PC-TAMPERED' @() $null "the copy's SHA-256 is 00, not 11; not run" }
            }
            New-AnswerJob $answer
        }
        $rows = @('PC-OPEN', 'PC-BLOCKED', 'PC-POLICY', 'PC-TAMPERED') | & $script:Script -Path $script:Portcheck
        $byName = @{}
        foreach ($row in $rows) { $byName[$row.ComputerName] = $row }
        Get-Rows $rows | Sort-Object | Should -Be @('PC-BLOCKED=Blocked', 'PC-OPEN=Ok', 'PC-POLICY=NoReport', 'PC-TAMPERED=NoReport')
        @($byName['PC-BLOCKED'].ClosedPorts) | Should -Be @($env:PORTCHECK_TEST_REFUSED_FIRST, $env:PORTCHECK_TEST_REFUSED_LAST)
        $byName['PC-POLICY'].Reason | Should -BeExactly 'portcheck.exe is blocked by policy (1260)'
        $byName['PC-TAMPERED'].Reason | Should -BeExactly "the copy's SHA-256 is 00, not 11; not run"
    }

    It 'hands -HostName, -UserName, -KeyFilePath, -Port and -ConnectTimeout to SSH remoting, and gives ssh''s own cause' {
        Mock Invoke-Command {
            if ($HostName[0] -eq 'pc-3') { New-ErrorJob 'The SSH transport process has abruptly terminated causing this remote session to break.' }
            else { New-AnswerJob (New-Answer $HostName[0] $global:okReport) }
        }
        Mock ssh { 'ssh: connect to host pc-3 port 2222: Connection refused' }
        $rows = & $script:Script -HostName @('pc-1', 'pc-2', 'pc-3') -UserName admin -KeyFilePath /keys/id `
            -Port 2222 -ThrottleLimit 2 -ConnectTimeout 5 -Path $script:Portcheck
        $LASTEXITCODE | Should -Be 1
        Get-Rows $rows | Sort-Object | Should -Be @('pc-1=Ok', 'pc-2=Ok', 'pc-3=Unreachable')
        ($rows | Where-Object ComputerName -EQ 'pc-3').Reason |
            Should -BeExactly 'The SSH transport process has abruptly terminated causing this remote session to break. (ssh: connect to host pc-3 port 2222: Connection refused)'
        Should -Invoke Invoke-Command -Times 3 -Exactly -ParameterFilter {
            @($HostName).Count -eq 1 -and $UserName -eq 'admin' -and $KeyFilePath -eq '/keys/id' -and
            $Port -eq 2222 -and $ConnectingTimeout -eq 5000 -and -not $ComputerName
        }
        Should -Invoke ssh -Times 1 -Exactly -ParameterFilter { ($args -join ' ') -like '*ConnectTimeout=5*-p 2222*pc-3 exit' }
    }

    It 'writes a CSV in which no cell is a formula, UTF-8 with a BOM' {
        Mock Invoke-Command {
            New-AnswerJob (New-Answer $ComputerName[0] @() $null "=cmd|' /C calc'!A0")
        }
        $csv = Join-Path $TestDrive 'out.csv'
        $rows = @('PC-0001', '@SUM(1)', '-1+2', '+x' | & $script:Script -Path $script:Portcheck -CsvPath $csv)
        $rows.Count | Should -Be 4
        $bytes = [System.IO.File]::ReadAllBytes($csv)
        $bytes[0..2] | Should -Be @(0xEF, 0xBB, 0xBF)
        $read = @(Import-Csv -LiteralPath $csv -Encoding UTF8)
        $read.Count | Should -Be 4
        foreach ($row in $read) {
            foreach ($cell in $row.PSObject.Properties.Value) {
                if ("$cell".Length -gt 0) { "=+-@`t`r".IndexOf("$cell"[0]) | Should -Be -1 -Because "$cell" }
            }
        }
        ($read | Where-Object ComputerName -EQ 'PC-0001').Reason | Should -BeExactly "'=cmd|' /C calc'!A0"
        ($read | Where-Object ComputerName -EQ "'@SUM(1)").Status | Should -BeExactly 'Unreachable'
    }

    It 'runs nothing for a list without names' {
        Mock Invoke-Command { throw 'must not be called' }
        @(@('', '# none') | & $script:Script -Path $script:Portcheck).Count | Should -Be 0
        $LASTEXITCODE | Should -Be 0
        Should -Invoke Invoke-Command -Times 0 -Exactly
    }

    It 'shows no parameter for tests in its help' {
        $parameters = (Get-Command $script:Script).Parameters.Keys
        $parameters | Should -Not -Contain 'RemoteCall'
        foreach ($name in 'ComputerName', 'HostName', 'UserName', 'KeyFilePath', 'Port', 'ThrottleLimit', 'Credential', 'Path',
            'ConnectTimeout', 'RunTimeout', 'CsvPath') {
            $parameters | Should -Contain $name
        }
    }
}

Describe 'the remote part, run here' {
    It 'runs the copy, checks its digest, and leaves no folder behind' {
        $temporary = Join-Path ([System.IO.Path]::GetTempPath()) ('invoke-test-' + [guid]::NewGuid().ToString('N'))
        New-Item -ItemType Directory -Path $temporary | Out-Null
        $saved = $env:TMPDIR
        $env:TMPDIR = $temporary
        try {
            # The mock runs the script block it was given, here, as Invoke-Command would there.
            Mock Invoke-Command {
                $copy = [byte[]]$ArgumentList[0]
                $name = $ComputerName[0]
                if ($name -eq 'PC-TAMPERED') {
                    $copy = [byte[]]$copy.Clone()
                    $copy[-1] = $copy[-1] -bxor 0xff
                }
                $answer = & $ScriptBlock $copy $ArgumentList[1]
                Start-ThreadJob -ScriptBlock { param($a) $a } -ArgumentList $answer
            }
            $rows = @('PC-0001', 'PC-TAMPERED') | & $script:Script -Path $script:Portcheck
            $byName = @{}
            foreach ($row in $rows) { $byName[$row.ComputerName] = $row }
            $byName['PC-0001'].Status | Should -BeExactly 'Ok'
            $byName['PC-TAMPERED'].Status | Should -BeExactly 'NoReport'
            $byName['PC-TAMPERED'].Reason | Should -BeLike "the copy's SHA-256 is *; not run"
            $byName['PC-TAMPERED'].ExitCode | Should -BeNullOrEmpty
            @(Get-ChildItem -LiteralPath $temporary -Force).Count | Should -Be 0
        } finally {
            $env:TMPDIR = $saved
            Remove-Item -LiteralPath $temporary -Recurse -Force
        }
    }
}
