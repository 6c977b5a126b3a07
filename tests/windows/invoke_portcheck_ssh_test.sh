#!/bin/bash
# Invoke-Portcheck.ps1 over real SSH remoting (PowerShell 7), in Pester
# (Invoke-Portcheck.Ssh.Tests.ps1): an OpenSSH server of this test's own listens on 127.0.0.1 and
# 127.0.0.2 inside the test's network namespace, with a host key and a client key made for the
# test, its own sshd_config (PowerShell as its "powershell" subsystem) and a home folder of its
# own for the client (known_hosts), seen only in the test's mount namespace. The remote side runs
# portcheck.exe under Wine against the namespace's listeners, where nftables rules stand in for
# the firewall; a listener on 127.0.0.4 stands for a host that accepts and never speaks SSH. The
# server is stopped by its PID. Skips without root, Wine, pwsh, sshd or Pester.
# shellcheck source=../e2e/lib.sh
. "$(dirname "$0")/../e2e/lib.sh"
# shellcheck source=../e2e/netns.sh
. "$(dirname "$0")/../e2e/netns.sh"
# shellcheck source=pester_lib.sh
. "$(dirname "$0")/pester_lib.sh"
[ -n "${EMULATOR:-}" ] || { echo "SKIP: the remote side runs portcheck.exe under Wine"; exit "$SKIP"; }
sshd=$(command -v sshd || echo /usr/sbin/sshd)
if [ ! -x "$sshd" ] || ! command -v ssh >/dev/null || ! command -v ssh-keygen >/dev/null; then
    echo "SKIP: openssh-server or openssh-client is not installed"
    exit "$SKIP"
fi
netns_enter "$@"

# The client's home and sshd's privilege separation folder, in this mount namespace only.
home=$(getent passwd "$(id -un)" | cut -d: -f6)
mkdir -p "$netns_work/home/.ssh" "$netns_work/run"
mount --bind "$netns_work/home" "$home" || netns_skip "cannot lay a home folder of the test's own"
mount -t tmpfs tmpfs /run || netns_skip "cannot lay a /run of the test's own"
mkdir -p /run/sshd
chmod 700 "$home/.ssh"

keys=$netns_work/keys
mkdir -m 700 "$keys"
ssh-keygen -q -t ed25519 -N '' -f "$keys/host" || fail "cannot make the host key"
ssh-keygen -q -t ed25519 -N '' -f "$keys/client" || fail "cannot make the client key"
cp "$keys/client.pub" "$keys/authorized_keys"
port=2222
user=$(id -un)
for address in 127.0.0.1 127.0.0.2; do
    echo "[$address]:$port $(cut -d' ' -f1,2 "$keys/host.pub")"
done >"$home/.ssh/known_hosts"
cat >"$netns_work/sshd_config" <<EOF
ListenAddress 127.0.0.1:$port
ListenAddress 127.0.0.2:$port
HostKey $keys/host
PidFile $netns_work/sshd.pid
AuthorizedKeysFile $keys/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
Subsystem powershell /usr/bin/env TMPDIR=$netns_work/remote-temp $pwsh -sshs -NoLogo -NoProfile
EOF
# The remote side's temporary folder, of this test's own: what the script leaves there shows.
mkdir "$netns_work/remote-temp"
"$sshd" -t -f "$netns_work/sshd_config" || fail "sshd does not take the test's configuration"
"$sshd" -D -e -f "$netns_work/sshd_config" 2>"$netns_work/sshd.log" &
netns_stop_pids+=($!)
wait_until 20 grep -qs "Server listening on 127.0.0.2 port $port" "$netns_work/sshd.log" ||
    { fail "sshd did not start: $(cat "$netns_work/sshd.log")"; finish; }

# What the remote side runs as portcheck.exe: the Windows build under Wine. Invoke-Portcheck.ps1
# copies this file, checks the copy's SHA-256 and runs the copy.
wrapper=$netns_work/portcheck.exe
printf '#!/bin/sh\nexec %s %s "$@"\n' "$EMULATOR" "$PORTCHECK" >"$wrapper"
chmod +x "$wrapper"

mapfile -t endpoints < <(catalogue_endpoints)
refused_first=${endpoints[0]} refused_last=${endpoints[-1]}
# 127.0.0.4 takes the TCP connection on the SSH port and never says a word: a host that does not
# speak SSH. Nothing listens on 127.0.0.3, which refuses.
listener_start "${endpoints[@]}" "127.0.0.4:$port"
export PORTCHECK_TEST_SCRIPT=$source_dir/windows/Invoke-Portcheck.ps1 PORTCHECK_TEST_PORTCHECK=$wrapper \
    PORTCHECK_TEST_KEY=$keys/client PORTCHECK_TEST_PORT=$port PORTCHECK_TEST_USER=$user \
    PORTCHECK_TEST_REFUSED_FIRST=$refused_first PORTCHECK_TEST_REFUSED_LAST=$refused_last \
    PORTCHECK_TEST_BLOCK="$refused_first $refused_last" PORTCHECK_TEST_NFT_TABLE=$netns_table \
    PORTCHECK_TEST_REMOTE_TEMP=$netns_work/remote-temp
run_pester 600 "$source_dir/tests/windows/Invoke-Portcheck.Ssh.Tests.ps1" ||
    fail "Invoke-Portcheck.Ssh.Tests.ps1 failed (status $?); sshd said: $(tail -n 20 "$netns_work/sshd.log")"
listener_stop
finish
