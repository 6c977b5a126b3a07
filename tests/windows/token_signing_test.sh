#!/bin/bash
# Signing with a key that never leaves a token, as a publicly trusted code-signing key must: a
# SoftHSM2 token made here holds a throw-away key and its certificate, and a release build given
# the token's PKCS#11 library and the objects' URIs signs portcheck.exe and Invoke-Portcheck.ps1,
# each with a time stamp from an authority on loopback (in a network namespace of the test's
# own). Both signatures and their time stamps verify against the test's CAs; the token's PIN is
# on no command line of the signing and in no file of the build.
. "$SOURCE_DIR/tests/e2e/lib.sh"
. "$SOURCE_DIR/tests/windows/release_build.sh"
. "$SOURCE_DIR/tests/windows/signing_lib.sh"
for tool in openssl osslsigncode python3 softhsm2-util p11tool; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit "$SKIP"; }
done
module=${SOFTHSM2_MODULE:-/usr/lib/softhsm/libsofthsm2.so}
[ -f "$module" ] || { echo "SKIP: no SoftHSM2 module at $module"; exit "$SKIP"; }
# osslsigncode reaches a token through OpenSSL's pkcs11 engine.
openssl engine pkcs11 -t >/dev/null 2>&1 ||
    { echo "SKIP: OpenSSL's pkcs11 engine is not installed"; exit "$SKIP"; }
signing_with_authority "$@"

# The token, in a folder of its own. Its PINs are the test's: the set-up tools take them on their
# command lines, which the check below does not look at; the build is given the PIN only in its
# environment, as a release build would be.
export SOFTHSM2_CONF=$work/softhsm2.conf
mkdir "$work/tokens"
printf '%s\n' "directories.tokendir = $work/tokens" 'objectstore.backend = file' \
    'log.level = ERROR' >"$SOFTHSM2_CONF"
PORTCHECK_SIGNING_PIN="pin-$(od -An -N 8 -tx1 /dev/urandom | tr -d ' \n')"
export PORTCHECK_SIGNING_PIN
label=portcheck-test
if ! {
    softhsm2-util --init-token --free --label "$label" \
        --so-pin "so-$PORTCHECK_SIGNING_PIN" --pin "$PORTCHECK_SIGNING_PIN" &&
        openssl pkcs8 -topk8 -nocrypt -in "$keys/signer.key" -out "$keys/signer.p8" &&
        softhsm2-util --import "$keys/signer.p8" --token "$label" --label signer --id 01 \
            --pin "$PORTCHECK_SIGNING_PIN" &&
        GNUTLS_PIN=$PORTCHECK_SIGNING_PIN p11tool --provider "$module" --login --write \
            --load-certificate "$keys/signer.pem" --label signer --id 01 "pkcs11:token=$label"
} >"$work/token.log" 2>&1; then
    cat "$work/token.log" >&2
    fail "the token could not be made"
    finish
fi
# The key's copy outside the token goes: only the token can sign now.
rm -f "$keys/signer.key" "$keys/signer.p8"

signing_stand_in "$work"
build=$work/build
RELEASE_TARGET=package release_build "$SOURCE_DIR" "$build" \
    -DPORTCHECK_SIGNING_PKCS11_MODULE="$module" \
    -DPORTCHECK_SIGNING_PKCS11_KEY="pkcs11:token=$label;object=signer;type=private" \
    -DPORTCHECK_SIGNING_PKCS11_CERTIFICATE="pkcs11:token=$label;object=signer;type=cert" \
    -DPORTCHECK_SIGNING_TIMESTAMP_URL="$timestamp_url" \
    -DPORTCHECK_OSSLSIGNCODE="$work/osslsigncode" || finish
# The stand-in's lines are the signing's alone: the token was made before it existed.
expect_secret_kept "$PORTCHECK_SIGNING_PIN" "the PIN" "$build"
# One time stamp for the exe and one for each PowerShell script.
[ "$(grep -c 200 "$work/authority.queries" 2>/dev/null)" = 3 ] ||
    fail "the authority answered: $(tr '\n' ' ' <"$work/authority.queries" 2>/dev/null)"

unpacked=$work/unpacked
mkdir "$unpacked"
(cd "$unpacked" && "$CMAKE" -E tar xf "$build/portcheck-$VERSION-win64.zip") ||
    { fail "the zip cannot be unpacked"; finish; }
expect_timestamped_signature "$unpacked/portcheck.exe" "$keys" portcheck.exe
for script in Invoke-Portcheck.ps1 Merge-PortcheckReports.ps1; do
    expect_timestamped_signature "$unpacked/$script" "$keys" "$script"
    expect_signed_script "$unpacked/$script" "$SOURCE_DIR/windows/$script"
done

finish
