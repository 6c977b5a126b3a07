#!/bin/bash
# A signature with an RFC 3161 time stamp: inside a network namespace of its own, the test runs a
# time-stamp authority on loopback (openssl ts behind a small HTTP server of the test's own), and
# cmake/sign-executable.sh, given its URL as the build passes PORTCHECK_SIGNING_TIMESTAMP_URL,
# signs a copy of portcheck.exe. The signature then carries a time stamp of that authority, which
# osslsigncode verifies against the authority's CA; a signature made without the URL carries none.
. "$SOURCE_DIR/tests/e2e/lib.sh"
for tool in openssl osslsigncode python3 unshare ip; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit "$SKIP"; }
done
if [ -z "${TIMESTAMP_TEST_INSIDE:-}" ]; then
    [ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root for a network namespace"; exit "$SKIP"; }
    unshare --net true 2>/dev/null || { echo "SKIP: unshare --net is not permitted"; exit "$SKIP"; }
    TIMESTAMP_TEST_INSIDE=1 exec unshare --net -- bash "$0" "$@"
fi
ip link set lo up || { echo "SKIP: cannot bring up loopback"; exit "$SKIP"; }

work=$(mktemp -d)
server_pid=
trap '[ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
keys=$work/keys
mkdir "$keys"
# certificate NAME SUBJECT CA EXTENSIONS...: a key and a certificate signed by CA's key.
certificate() {
    local name=$1 subject=$2 ca=$3
    shift 3
    printf '%s\n' "$@" >"$keys/$name.ext"
    openssl req -newkey rsa:2048 -nodes -keyout "$keys/$name.key" -out "$keys/$name.csr" \
        -subj "$subject" &&
        openssl x509 -req -in "$keys/$name.csr" -CA "$keys/$ca.pem" -CAkey "$keys/$ca.key" \
            -CAcreateserial -days 2 -extfile "$keys/$name.ext" -out "$keys/$name.pem"
}
if ! {
    for ca in ca tsa-ca; do
        openssl req -x509 -newkey rsa:2048 -nodes -keyout "$keys/$ca.key" -out "$keys/$ca.pem" \
            -days 2 -subj "/CN=portcheck test $ca" \
            -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign"
    done &&
        certificate signer "/CN=portcheck test signer" ca 'basicConstraints=CA:FALSE' \
            'keyUsage=critical,digitalSignature' 'extendedKeyUsage=codeSigning' &&
        certificate tsa "/CN=portcheck test time-stamp authority" tsa-ca \
            'basicConstraints=CA:FALSE' 'keyUsage=critical,digitalSignature' \
            'extendedKeyUsage=critical,timeStamping' &&
        openssl pkcs12 -export -in "$keys/signer.pem" -inkey "$keys/signer.key" \
            -out "$keys/signer.p12" -passout pass:
} >"$work/openssl.log" 2>&1; then
    cat "$work/openssl.log" >&2
    fail "openssl could not make the test certificates"
    finish
fi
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

# The authority: each POST's body is a time-stamp query, answered with openssl ts -reply.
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
python3 "$work/tsa.py" "$keys/tsa.cnf" "$work/port" 2>"$work/tsa.log" &
server_pid=$!
wait_until 30 test -s "$work/port" || { fail "the time-stamp authority did not start"; finish; }
url="http://127.0.0.1:$(cat "$work/port")/"

exe=$work/portcheck.exe
cp "$PORTCHECK_EXE" "$exe"
cp "$PORTCHECK_EXE" "$work/untimed.exe"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY
unset PORTCHECK_SIGNING_PASSWORD
"$SOURCE_DIR/cmake/sign-executable.sh" "$(command -v osslsigncode)" "$keys/signer.p12" "$exe" \
    portcheck "$url" >"$work/sign.log" 2>&1 || { fail "signing with $url failed:"; cat "$work/sign.log" >&2; }
"$SOURCE_DIR/cmake/sign-executable.sh" "$(command -v osslsigncode)" "$keys/signer.p12" \
    "$work/untimed.exe" portcheck "" >>"$work/sign.log" 2>&1 || fail "signing without a URL failed"
[ "$(cat "$work/port.queries" 2>/dev/null)" = 200 ] ||
    fail "the authority answered: $(tr '\n' ' ' <"$work/port.queries" 2>/dev/null)"

osslsigncode verify -in "$exe" -CAfile "$keys/ca.pem" -TSA-CAfile "$keys/tsa-ca.pem" \
    >"$work/verify.log" 2>&1 || { fail "the time-stamped signature does not verify:"; cat "$work/verify.log" >&2; }
grep -q 'Timestamp Server Signature verification: ok' "$work/verify.log" ||
    fail "no verified time stamp in: $(grep -i timestamp "$work/verify.log" | tr '\n' ' ')"
# The time stamp's signer, by its certificate's serial number: osslsigncode 2.5 (Debian 12's)
# names it by issuer and serial alone, later versions by subject too.
tsa_serial=$(openssl x509 -in "$keys/tsa.pem" -noout -serial | sed 's/^serial=0*//')
grep -qiE "Serial *: *0*$tsa_serial\$" "$work/verify.log" ||
    fail "the time stamp is not the test authority's (serial $tsa_serial)"
osslsigncode verify -in "$work/untimed.exe" -CAfile "$keys/ca.pem" >"$work/untimed.log" 2>&1 ||
    fail "the signature without a time stamp does not verify"
if grep -q 'Timestamp Server Signature verification' "$work/untimed.log"; then
    fail "a signature made without a URL carries a time stamp"
fi

finish
