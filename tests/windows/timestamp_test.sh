#!/bin/bash
# A signature with an RFC 3161 time stamp: inside a network namespace of its own, the test runs a
# time-stamp authority on loopback, and cmake/sign-executable.sh, given its URL as the build
# passes PORTCHECK_SIGNING_TIMESTAMP_URL, signs a copy of portcheck.exe with a PKCS#12 file. The
# signature then carries a time stamp of that authority, which osslsigncode verifies against the
# authority's CA; a signature made without the URL carries none.
. "$SOURCE_DIR/tests/e2e/lib.sh"
. "$SOURCE_DIR/tests/windows/signing_lib.sh"
for tool in openssl osslsigncode python3; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit "$SKIP"; }
done
signing_with_authority "$@"
openssl pkcs12 -export -in "$keys/signer.pem" -inkey "$keys/signer.key" \
    -out "$keys/signer.p12" -passout pass: >>"$keys/openssl.log" 2>&1 ||
    { fail "openssl could not make the PKCS#12 file"; finish; }

exe=$work/portcheck.exe
cp "$PORTCHECK_EXE" "$exe"
cp "$PORTCHECK_EXE" "$work/untimed.exe"
unset PORTCHECK_SIGNING_PASSWORD
"$SOURCE_DIR/cmake/sign-executable.sh" "$(command -v osslsigncode)" "$keys/signer.p12" "$exe" \
    portcheck "$timestamp_url" >"$work/sign.log" 2>&1 ||
    { fail "signing with $timestamp_url failed:"; cat "$work/sign.log" >&2; }
"$SOURCE_DIR/cmake/sign-executable.sh" "$(command -v osslsigncode)" "$keys/signer.p12" \
    "$work/untimed.exe" portcheck "" >>"$work/sign.log" 2>&1 || fail "signing without a URL failed"
[ "$(cat "$work/authority.queries" 2>/dev/null)" = 200 ] ||
    fail "the authority answered: $(tr '\n' ' ' <"$work/authority.queries" 2>/dev/null)"

expect_timestamped_signature "$exe" "$keys" portcheck.exe
osslsigncode verify -in "$work/untimed.exe" -CAfile "$keys/ca.pem" >"$work/untimed.log" 2>&1 ||
    fail "the signature without a time stamp does not verify"
if grep -q 'Timestamp Server Signature verification' "$work/untimed.log"; then
    fail "a signature made without a URL carries a time stamp"
fi

finish
