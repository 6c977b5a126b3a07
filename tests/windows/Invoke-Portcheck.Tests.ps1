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
    }

    It 'takes objects with Name or DNSHostName, as Get-ADComputer gives them' {
        Mock Invoke-Command { foreach ($name in $ComputerName) { New-Answer $name $global:okReport } }
        $computers = @(
            [pscustomobject]@{ Name = 'PC-0001' }
            [pscustomobject]@{ Name = 'PC-0002'; DNSHostName = 'pc-0002.corp.example' }
            'PC-0003  # by the door'
        )
        $rows = @($computers | & $script:Script -Path $script:Portcheck)
        @($rows | ForEach-Object { "$($_.ComputerName)=$($_.Status)" }) |
            Should -Be @('PC-0001=Ok', 'pc-0002.corp.example=Ok', 'PC-0003=Ok')
        Should -Invoke Invoke-Command -Times 1 -Exactly -ParameterFilter {
            ($ComputerName -join ' ') -eq 'PC-0001 pc-0002.corp.example PC-0003'
        }
    }

    It 'gives every computer one row, in the order given, a name given twice once' {
        Mock Invoke-Command {
            # Answers come back in any order.
            $names = @($ComputerName)
            [array]::Reverse($names)
            foreach ($name in $names) {
                if ($name -ne 'pc-gone') { New-Answer $name $global:okReport }
            }
            Write-Error -Message '[pc-gone] Connecting to remote server pc-gone failed' -TargetObject 'pc-gone'
        }
        $rows = @(@('PC-0001', '', '   ', '# the second floor', 'pc-gone', 'pc-0001', 'PC-0002', $null) |
                & $script:Script -Path $script:Portcheck -ThrottleLimit 7)
        @($rows | ForEach-Object { "$($_.ComputerName)=$($_.Status)" }) |
            Should -Be @('PC-0001=Ok', 'pc-gone=Unreachable', 'PC-0002=Ok')
        $rows[1].Reason | Should -BeExactly '[pc-gone] Connecting to remote server pc-gone failed'
        Should -Invoke Invoke-Command -Times 1 -Exactly -ParameterFilter { $ThrottleLimit -eq 7 }
    }

    It 'matches an error to its computer by the name in its text' {
        Mock Invoke-Command {
            New-Answer 'PC-0001' $global:okReport
            Write-Error -Message '[pc-far] Connecting to remote server pc-far failed with the following error message'
        }
        $rows = @('PC-0001', 'pc-far', 'pc-silent') | & $script:Script -Path $script:Portcheck
        @($rows | ForEach-Object { "$($_.ComputerName)=$($_.Status)" }) |
            Should -Be @('PC-0001=Ok', 'pc-far=Unreachable', 'pc-silent=Unreachable')
        $rows[1].Reason | Should -BeLike '`[pc-far`] Connecting to remote server pc-far failed*'
        $rows[2].Reason | Should -BeExactly 'no answer over remoting'
    }

    It 'gives an error that names no computer to every computer without an answer' {
        Mock Invoke-Command { throw 'This parameter set requires WSMan, and no supported WSMan client library was found.' }
        $rows = @('localhost', '127.0.0.2') | & $script:Script -Path $script:Portcheck
        @($rows | ForEach-Object { "$($_.ComputerName)=$($_.Status)" }) |
            Should -Be @('localhost=Unreachable', '127.0.0.2=Unreachable')
        foreach ($row in $rows) { $row.Reason | Should -BeLike '*WSMan*' }
    }

    It 'reads the remote part''s answer: report, exit code, a copy that arrived changed' {
        $global:refusedReport = (Read-Report 'refused').Lines
        Mock Invoke-Command {
            New-Answer 'PC-OPEN' $global:okReport
            New-Answer 'PC-BLOCKED' $global:refusedReport
            New-Answer 'PC-POLICY' @() 1260
            New-Answer 'PC-TAMPERED' @() $null "the copy's SHA-256 is 00, not 11; not run"
        }
        $rows = @('PC-OPEN', 'PC-BLOCKED', 'PC-POLICY', 'PC-TAMPERED') | & $script:Script -Path $script:Portcheck
        @($rows | ForEach-Object { "$($_.ComputerName)=$($_.Status)" }) |
            Should -Be @('PC-OPEN=Ok', 'PC-BLOCKED=Blocked', 'PC-POLICY=NoReport', 'PC-TAMPERED=NoReport')
        @($rows[1].ClosedPorts) | Should -Be @($env:PORTCHECK_TEST_REFUSED_FIRST, $env:PORTCHECK_TEST_REFUSED_LAST)
        $rows[2].Reason | Should -BeExactly 'portcheck.exe is blocked by policy (1260)'
        $rows[3].Reason | Should -BeExactly "the copy's SHA-256 is 00, not 11; not run"
    }

    It 'hands -HostName, -UserName, -KeyFilePath and -Port to SSH remoting, ThrottleLimit at a time' {
        Mock Invoke-Command { foreach ($name in $HostName) { New-Answer $name $global:okReport } }
        $rows = & $script:Script -HostName @('pc-1', 'pc-2', 'pc-3', 'pc-4', 'pc-5') -UserName admin `
            -KeyFilePath /keys/id -Port 2222 -ThrottleLimit 2 -Path $script:Portcheck
        @($rows | ForEach-Object { "$($_.ComputerName)=$($_.Status)" }) |
            Should -Be @('pc-1=Ok', 'pc-2=Ok', 'pc-3=Ok', 'pc-4=Ok', 'pc-5=Ok')
        Should -Invoke Invoke-Command -Times 3 -Exactly
        foreach ($batch in 'pc-1 pc-2', 'pc-3 pc-4', 'pc-5') {
            Should -Invoke Invoke-Command -Times 1 -Exactly -ParameterFilter {
                ($HostName -join ' ') -eq $batch -and $UserName -eq 'admin' -and
                $KeyFilePath -eq '/keys/id' -and $Port -eq 2222 -and -not $ComputerName
            }
        }
    }

    It 'runs nothing for a list without names' {
        Mock Invoke-Command { throw 'must not be called' }
        @(@('', '# none') | & $script:Script -Path $script:Portcheck).Count | Should -Be 0
        Should -Invoke Invoke-Command -Times 0 -Exactly
    }

    It 'shows no parameter for tests in its help' {
        $parameters = (Get-Command $script:Script).Parameters.Keys
        $parameters | Should -Not -Contain 'RemoteCall'
        foreach ($name in 'ComputerName', 'HostName', 'UserName', 'KeyFilePath', 'Port', 'ThrottleLimit', 'Credential', 'Path') {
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
                $bytes = [byte[]]$ArgumentList[0]
                foreach ($name in $ComputerName) {
                    $copy = $bytes
                    if ($name -eq 'PC-TAMPERED') {
                        $copy = [byte[]]$bytes.Clone()
                        $copy[-1] = $copy[-1] -bxor 0xff
                    }
                    $answer = & $ScriptBlock $copy $ArgumentList[1]
                    $answer | Add-Member -NotePropertyName PSComputerName -NotePropertyValue $name -PassThru
                }
            }
            $rows = @('PC-0001', 'PC-TAMPERED') | & $script:Script -Path $script:Portcheck
            @($rows | ForEach-Object { "$($_.ComputerName)=$($_.Status)" }) | Should -Be @('PC-0001=Ok', 'PC-TAMPERED=NoReport')
            $rows[1].Reason | Should -BeLike "the copy's SHA-256 is *; not run"
            $rows[1].ExitCode | Should -BeNullOrEmpty
            @(Get-ChildItem -LiteralPath $temporary -Force).Count | Should -Be 0
        } finally {
            $env:TMPDIR = $saved
            Remove-Item -LiteralPath $temporary -Recurse -Force
        }
    }
}
