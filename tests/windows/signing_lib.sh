# shellcheck shell=bash disable=SC2034  # sets variables for the tests that source it
# Helpers of the signing tests, sourced after tests/e2e/lib.sh: throw-away certificates made with
# openssl, and an RFC 3161 time-stamp authority on loopback (openssl ts behind a small HTTP
# server of the test's own). A test that uses the authority runs in a network namespace of its
# own (signing_enter_namespace).

# signing_with_authority [ARGS...]: runs the calling script again, with ARGS, in a new network
# namespace with loopback up, or skips. In there it makes the work folder $work (removed on exit)
# with the certificates of signing_certificates in $keys, and starts the time-stamp authority
# (signing_authority_start, stopped on exit). Ends the test when a step fails.
signing_with_authority() {
    if [ -z "${SIGNING_TEST_INSIDE:-}" ]; then
        [ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root for a network namespace"; exit "$SKIP"; }
        local tool
        for tool in unshare ip; do
            command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit "$SKIP"; }
        done
        unshare --net true 2>/dev/null || { echo "SKIP: unshare --net is not permitted"; exit "$SKIP"; }
        SIGNING_TEST_INSIDE=1 exec unshare --net -- bash "$0" "$@"
    fi
    ip link set lo up || { echo "SKIP: cannot bring up loopback"; exit "$SKIP"; }
    work=$(mktemp -d)
    authority_pid=
    trap '[ -z "$authority_pid" ] || kill "$authority_pid" 2>/dev/null; rm -rf "$work"' EXIT
    keys=$work/keys
    mkdir "$keys"
    signing_certificates "$keys" || finish
    signing_authority_start "$keys" "$work" || finish
}

# signing_certificates KEYS: in the folder KEYS, two CAs (ca, tsa-ca), a code-signing key and
# certificate that ca signed (signer.key, signer.pem) and a time-stamping one that tsa-ca signed
# (tsa.key, tsa.pem); openssl's output in KEYS/openssl.log. Fails the test and returns 1 when
# openssl fails.
signing_certificates() {
    local keys=$1 ca
    if ! {
        for ca in ca tsa-ca; do
            openssl req -x509 -newkey rsa:2048 -nodes -keyout "$keys/$ca.key" -out "$keys/$ca.pem" \
                -days 2 -subj "/CN=portcheck test $ca" \
                -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign"
        done &&
            signing_certificate "$keys" signer "/CN=portcheck test signer" ca \
                'basicConstraints=CA:FALSE' 'keyUsage=critical,digitalSignature' \
                'extendedKeyUsage=codeSigning' &&
            signing_certificate "$keys" tsa "/CN=portcheck test time-stamp authority" tsa-ca \
                'basicConstraints=CA:FALSE' 'keyUsage=critical,digitalSignature' \
                'extendedKeyUsage=critical,timeStamping'
    } >"$keys/openssl.log" 2>&1; then
        cat "$keys/openssl.log" >&2
        fail "openssl could not make the test certificates"
        return 1
    fi
}

# signing_certificate KEYS NAME SUBJECT CA EXTENSIONS...: a key and a certificate signed by CA's
# key.
signing_certificate() {
    local keys=$1 name=$2 subject=$3 ca=$4
    shift 4
    printf '%s\n' "$@" >"$keys/$name.ext"
    openssl req -newkey rsa:2048 -nodes -keyout "$keys/$name.key" -out "$keys/$name.csr" \
        -subj "$subject" &&
        openssl x509 -req -in "$keys/$name.csr" -CA "$keys/$ca.pem" -CAkey "$keys/$ca.key" \
            -CAcreateserial -days 2 -extfile "$keys/$name.ext" -out "$keys/$name.pem"
}

# signing_authority_start KEYS WORK: starts the time-stamp authority with KEYS' tsa key on a free
# port of 127.0.0.1; sets timestamp_url, and authority_pid for the test to stop. Each query's
# HTTP status is appended to WORK/authority.queries. Fails the test and returns 1 when it does
# not start.
signing_authority_start() {
    local keys=$1 work=$2
    echo 01 >"$keys/tsa.serial"
    cat >"$keys/tsa.cnf" <<CONFIG
[ tsa ]
default_tsa = authority
[ authority ]
serial = $keys/tsa.serial
signer_cert = $keys/tsa.pem
signer_key = $keys/tsa.key
certs = $keys/tsa-ca.pem
signer_digest = sha256
default_policy = 1.3.6.1.4.1.4146.2.3
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
CONFIG

    # Each POST's body is a time-stamp query, answered with openssl ts -reply.
    cat >"$work/tsa.py" <<'SERVER'
import http.server, subprocess, sys
config, port_file = sys.argv[1], sys.argv[2]
class Authority(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        reply = subprocess.run(["openssl", "ts", "-reply", "-config", config, "-queryfile",
                                "/dev/stdin", "-out", "/dev/stdout"], input=query,
                               capture_output=True)
        code = 200 if reply.returncode == 0 and reply.stdout else 500
        self.send_response(code)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply.stdout)))
        self.end_headers()
        self.wfile.write(reply.stdout)
        with open(port_file + ".queries", "a") as log:
            log.write("%d\n" % code)
    def log_message(self, *arguments):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Authority)
with open(port_file + ".tmp", "w") as out:
    out.write(str(server.server_address[1]))
import os
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
SERVER
    python3 "$work/tsa.py" "$keys/tsa.cnf" "$work/authority" 2>"$work/tsa.log" &
    authority_pid=$!
    wait_until 30 test -s "$work/authority" ||
        { fail "the time-stamp authority did not start"; return 1; }
    timestamp_url="http://127.0.0.1:$(cat "$work/authority")/"
    unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY
}

# expect_timestamped_signature FILE KEYS WHAT: FILE's signature verifies against KEYS' ca and
# carries a time stamp of KEYS' tsa, which verifies against tsa-ca.
expect_timestamped_signature() {
    local file=$1 keys=$2 what=$3 log=$1.verify tsa_serial
    if ! osslsigncode verify -in "$file" -CAfile "$keys/ca.pem" -TSA-CAfile "$keys/tsa-ca.pem" \
        >"$log" 2>&1; then
        fail "$what: the signature does not verify:"
        cat "$log" >&2
        return
    fi
    grep -q 'Timestamp Server Signature verification: ok' "$log" ||
        fail "$what: no verified time stamp in: $(grep -i timestamp "$log" | tr '\n' ' ')"
    # The time stamp's signer, by its certificate's serial number: osslsigncode 2.5 (Debian 12's)
    # names it by issuer and serial alone, later versions by subject too.
    tsa_serial=$(openssl x509 -in "$keys/tsa.pem" -noout -serial | sed 's/^serial=0*//')
    grep -qiE "Serial *: *0*$tsa_serial\$" "$log" ||
        fail "$what: the time stamp is not the test authority's (serial $tsa_serial)"
}

# signing_stand_in WORK: WORK/osslsigncode, a stand-in for osslsigncode that writes down its own
# command line and those of all the processes above it (the build tool, the signing script) in
# WORK/command-lines, and then runs the real one.
signing_stand_in() {
    export SIGNING_COMMAND_LINES=$1/command-lines REAL_OSSLSIGNCODE
    REAL_OSSLSIGNCODE=$(command -v osslsigncode)
    cat >"$1/osslsigncode" <<'STAND_IN'
#!/bin/bash
pid=$$
while [ "$pid" -gt 1 ] && [ -r "/proc/$pid/cmdline" ]; do
    tr '\0' ' ' <"/proc/$pid/cmdline" >>"$SIGNING_COMMAND_LINES"
    echo >>"$SIGNING_COMMAND_LINES"
    read -r _ _ _ pid _ <"/proc/$pid/stat"
done
exec "$REAL_OSSLSIGNCODE" "$@"
STAND_IN
    chmod +x "$1/osslsigncode"
}

# expect_secret_kept SECRET WHAT BUILD: the stand-in signed, and SECRET (WHAT: "the password")
# is on no command line it wrote down, nor in any file of the build folder BUILD or in BUILD.log.
expect_secret_kept() {
    local secret=$1 what=$2 build=$3
    grep -q ' sign ' "$SIGNING_COMMAND_LINES" 2>/dev/null || fail "the build did not run osslsigncode sign"
    if grep -qF -- "$secret" "$SIGNING_COMMAND_LINES" 2>/dev/null; then
        fail "$what is on the command line of: $(grep -F -- "$secret" "$SIGNING_COMMAND_LINES" |
            cut -d ' ' -f 1-2 | sort -u | tr '\n' ' ')"
    fi
    if grep -rlqF -- "$secret" "$build" "$build.log"; then
        fail "$what is written in: $(grep -rlF -- "$secret" "$build" "$build.log")"
    fi
}

# expect_signed_script FILE SOURCE: FILE is the script SOURCE, line ends aside, with an
# Authenticode signature block after it (which osslsigncode puts after an empty line).
expect_signed_script() {
    local file=$1 source=$2
    grep -qx $'# SIG # Begin signature block\r' "$file" ||
        { fail "${file##*/} carries no signature block"; return; }
    cmp -s <(tr -d '\r' <"$file" | sed '/^# SIG # Begin signature block$/,$d' | sed '$d') "$source" ||
        fail "${file##*/} is not ${source##*/} of the checkout with a signature after it"
}
