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
    function Get-Rows($Rows) { @($Rows | ForEach-Object { "$($_.ComputerName)=$($_.Status)" }) }
    # Each row's reason, for a failure's message.
    function Get-Reasons($Rows) { (@($Rows | ForEach-Object { "$($_.ComputerName): $($_.Reason)" }) -join '; ') }
}

Describe 'Invoke-Portcheck.ps1 over SSH remoting' {
    It 'reports open machines, and one that cannot be reached' {
        Set-Firewall
        $rows = @(& $script:Script -HostName @('127.0.0.1', '127.0.0.2', '127.0.0.3') @script:Common)
        Get-Rows $rows | Should -Be @('127.0.0.1=Ok', '127.0.0.2=Ok', '127.0.0.3=Unreachable') -Because (Get-Reasons $rows)
        $rows[0].ExitCode | Should -Be 0
        $rows[2].Reason | Should -Not -BeNullOrEmpty
        $rows[2].Reason | Should -Not -Be 'no answer over remoting'
    }

    It 'reports blocked machines, with their closed ports and failures, <Throttle> at a time' -TestCases @(
        @{ Throttle = 1 }, @{ Throttle = 2 }
    ) {
        Set-Firewall -Block
        $names = @('127.0.0.1', '127.0.0.3', '127.0.0.2')
        $rows = @($names | & $script:Script @script:Common -ThrottleLimit $Throttle)
        Get-Rows $rows | Should -Be @('127.0.0.1=Blocked', '127.0.0.3=Unreachable', '127.0.0.2=Blocked') -Because (Get-Reasons $rows)
        foreach ($row in $rows[0], $rows[2]) {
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
        # The remote side used this folder (an entry made or removed there changes its time), and
        # none of the script's own folders is left in it.
        (Get-Item -LiteralPath $env:PORTCHECK_TEST_REMOTE_TEMP).LastWriteTimeUtc | Should -BeGreaterThan $before
        $left = @(Get-ChildItem -LiteralPath $env:PORTCHECK_TEST_REMOTE_TEMP -Force | ForEach-Object Name)
        @($left | Where-Object { $_ -like 'portcheck-*' }) | Should -Be @()
    }
}
