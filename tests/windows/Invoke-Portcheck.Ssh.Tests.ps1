# Pester tests of Invoke-Portcheck.ps1 over real SSH remoting, run by invoke_portcheck_ssh_test.sh
# inside its network namespace: sshd answers on 127.0.0.1 and 127.0.0.2 (PORT), with the client
# key KEY for USER; PORTCHECK is what the remote side runs as portcheck.exe (the Windows build
# under Wine); the firewall is the nftables table NFT_TABLE, and BLOCK names the two catalogue
# ports that the blocked case refuses; REMOTE_TEMP is the remote side's temporary folder.
BeforeAll {
    Set-StrictMode -Version 2.0
    $script:Script = $env:PORTCHECK_TEST_SCRIPT
    $script:Common = @{
        UserName    = $env:PORTCHECK_TEST_USER
        KeyFilePath = $env:PORTCHECK_TEST_KEY
        Port        = [int]$env:PORTCHECK_TEST_PORT
        Path        = $env:PORTCHECK_TEST_PORTCHECK
    }
    function Set-Firewall([switch] $Block) {
        & nft flush chain inet $env:PORTCHECK_TEST_NFT_TABLE output
        if ($Block) {
            foreach ($pair in $env:PORTCHECK_TEST_BLOCK -split ' ') {
                $address, $port = $pair -split ':'
                & nft add rule inet $env:PORTCHECK_TEST_NFT_TABLE output ip daddr $address tcp dport $port reject with tcp reset
            }
        }
    }
    # Each row as NAME=STATUS, sorted: rows come as the computers answer.
    function Get-Rows($Rows) { @($Rows | ForEach-Object { "$($_.ComputerName)=$($_.Status)" } | Sort-Object) }
    # Each row's reason, for a failure's message.
    function Get-Reasons($Rows) { (@($Rows | ForEach-Object { "$($_.ComputerName): $($_.Reason)" }) -join '; ') }
}

Describe 'Invoke-Portcheck.ps1 over SSH remoting' {
    It 'reports open machines, and one that cannot be reached' {
        Set-Firewall
        $rows = @(& $script:Script -HostName @('127.0.0.1', '127.0.0.2', '127.0.0.3') @script:Common)
        Get-Rows $rows | Should -Be @('127.0.0.1=Ok', '127.0.0.2=Ok', '127.0.0.3=Unreachable') -Because (Get-Reasons $rows)
        ($rows | Where-Object ComputerName -EQ '127.0.0.1').ExitCode | Should -Be 0
        ($rows | Where-Object ComputerName -EQ '127.0.0.3').Reason | Should -BeLike '*Connection refused*'
        $LASTEXITCODE | Should -Be 1
    }

    It 'reports blocked machines, with their closed ports and failures, <Throttle> at a time' -TestCases @(
        @{ Throttle = 1 }, @{ Throttle = 2 }
    ) {
        Set-Firewall -Block
        $names = @('127.0.0.1', '127.0.0.3', '127.0.0.2')
        $rows = @($names | & $script:Script @script:Common -ThrottleLimit $Throttle)
        Get-Rows $rows | Should -Be @('127.0.0.1=Blocked', '127.0.0.2=Blocked', '127.0.0.3=Unreachable') -Because (Get-Reasons $rows)
        foreach ($row in @($rows | Where-Object Status -EQ 'Blocked')) {
            @($row.ClosedPorts) | Should -Be @($env:PORTCHECK_TEST_REFUSED_FIRST, $env:PORTCHECK_TEST_REFUSED_LAST)
            @($row.Failures | ForEach-Object Reason) |
                Should -Be @('connection refused - port closed or rejected', 'connection refused - port closed or rejected')
        }
    }

    It 'leaves nothing behind in the remote side''s temporary folder' {
        Set-Firewall
        $before = (Get-Item -LiteralPath $env:PORTCHECK_TEST_REMOTE_TEMP).LastWriteTimeUtc
        $rows = @(& $script:Script -HostName '127.0.0.1', '127.0.0.2' @script:Common)
        Get-Rows $rows | Should -Be @('127.0.0.1=Ok', '127.0.0.2=Ok') -Because (Get-Reasons $rows)
        $LASTEXITCODE | Should -Be 0
        # The remote side used this folder (an entry made or removed there changes its time), and
        # none of the script's own folders is left in it.
        (Get-Item -LiteralPath $env:PORTCHECK_TEST_REMOTE_TEMP).LastWriteTimeUtc | Should -BeGreaterThan $before
        $left = @(Get-ChildItem -LiteralPath $env:PORTCHECK_TEST_REMOTE_TEMP -Force | ForEach-Object Name)
        @($left | Where-Object { $_ -like 'portcheck-*' }) | Should -Be @()
    }

    It 'gives the good hosts their results beside a host that never speaks SSH, a refusing one and an invalid name' {
        Set-Firewall
        $watch = [System.Diagnostics.Stopwatch]::StartNew()
        $rows = @(& $script:Script -HostName @('127.0.0.4', '127.0.0.1', 'bad name', '127.0.0.3', '127.0.0.2') @script:Common `
                -ConnectTimeout 5 -RunTimeout 300)
        $watch.Stop()
        $LASTEXITCODE | Should -Be 1
        Get-Rows $rows | Should -Be @('127.0.0.1=Ok', '127.0.0.2=Ok', '127.0.0.3=Unreachable', '127.0.0.4=Unreachable',
            'bad name=Unreachable') -Because (Get-Reasons $rows)
        ($rows | Where-Object ComputerName -EQ 'bad name').Reason | Should -BeExactly 'not a valid computer name'
        ($rows | Where-Object ComputerName -EQ '127.0.0.3').Reason | Should -BeLike '*Connection refused*'
        ($rows | Where-Object ComputerName -EQ '127.0.0.4').Reason | Should -BeLike '*timed out*'
        # The silent host costs its connecting time-out (5 s, and 5 s more for ssh's own words), not
        # the run's bound.
        $watch.Elapsed.TotalSeconds | Should -BeLessThan 120
    }
}
