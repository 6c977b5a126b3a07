#!/bin/bash
# The release package, signed: a throw-away CA and code-signing certificate in a PKCS#12 file,
# made here with openssl, sign portcheck.exe and the PowerShell scripts during a release build;
# the signatures verify against that CA, and the executable's breaks when a byte of the file
# changes; the file's password is found in no file of the build tree and on no command line of
# the signing. The zip holds the signed executable, the
# administrator's scripts, THIRD-PARTY-NOTICES.txt and README.txt, as ASCII with CR LF line
# ends; SHA256SUMS beside it holds the zip's digest.
. "$SOURCE_DIR/tests/e2e/lib.sh"
. "$SOURCE_DIR/tests/windows/release_build.sh"
. "$SOURCE_DIR/tests/windows/signing_lib.sh"
for tool in openssl osslsigncode sha256sum; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit "$SKIP"; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The password never becomes an argument here either: openssl reads it from the environment.
PORTCHECK_SIGNING_PASSWORD="pw-$(od -An -N 16 -tx1 /dev/urandom | tr -d ' \n')"
export PORTCHECK_SIGNING_PASSWORD
keys=$work/keys
mkdir "$keys"
signing_certificates "$keys" || finish
openssl pkcs12 -export -in "$keys/signer.pem" -inkey "$keys/signer.key" \
    -out "$keys/signer.p12" -passout env:PORTCHECK_SIGNING_PASSWORD >>"$keys/openssl.log" 2>&1 ||
    { fail "openssl could not make the PKCS#12 file"; finish; }

# osslsigncode is run through a stand-in that writes down the command lines of the signing.
signing_stand_in "$work"

build=$work/build
# README.txt lists the hosts of the build, not the catalogue's defaults: the last group's is set
# here.
vendor_setting=$(awk '!/^#/ && NF { setting = $2 } END { print setting }' \
    "$SOURCE_DIR/src/catalogue/catalogue.txt")
vendor_host=portcheck-vendor.example.test
RELEASE_TARGET=package release_build "$SOURCE_DIR" "$build" \
    -DPORTCHECK_SIGNING_CERTIFICATE="$keys/signer.p12" \
    -DPORTCHECK_OSSLSIGNCODE="$work/osslsigncode" \
    -D"$vendor_setting=$vendor_host" || finish

expect_secret_kept "$PORTCHECK_SIGNING_PASSWORD" "the password" "$build"

# The package and its digest.
zip_name=portcheck-$VERSION-win64.zip
zip=$build/$zip_name
[ -f "$zip" ] || { fail "no $zip_name in the build folder"; finish; }
expected_sums="$(sha256sum "$zip" | cut -d ' ' -f 1)  $zip_name"
[ "$(cat "$build/SHA256SUMS" 2>/dev/null)" = "$expected_sums" ] ||
    fail "SHA256SUMS holds '$(cat "$build/SHA256SUMS" 2>/dev/null)', expected '$expected_sums'"

contents=$("$CMAKE" -E tar tf "$zip" | sort | tr '\n' ' ')
expected_contents="Invoke-Portcheck.ps1 Merge-PortcheckReports.ps1 README.txt THIRD-PARTY-NOTICES.txt collect.cmd merge-reports.cmd portcheck.exe "
[ "$contents" = "$expected_contents" ] || fail "the zip holds: $contents"
unpacked=$work/unpacked
mkdir "$unpacked"
(cd "$unpacked" && "$CMAKE" -E tar xf "$zip") || fail "the zip cannot be unpacked"
exe=$unpacked/portcheck.exe
cmp -s "$exe" "$(release_exe "$build")" || fail "the zip's portcheck.exe is not the one built"

# Signed, and the signature holds only for these bytes.
osslsigncode verify -in "$exe" -CAfile "$keys/ca.pem" >"$work/verify.log" 2>&1 ||
    { fail "the signature does not verify:"; cat "$work/verify.log" >&2; }
changed=$work/changed.exe
cp "$exe" "$changed"
offset=$(($(stat -c %s "$changed") / 2))
byte=$(od -An -tu1 -j "$offset" -N 1 "$changed" | tr -d ' ')
printf '%b' "\\$(printf '%03o' $((byte ^ 0xff)))" | dd of="$changed" bs=1 seek="$offset" conv=notrunc 2>/dev/null
cmp -s "$exe" "$changed" && fail "the copy was not changed"
if osslsigncode verify -in "$changed" -CAfile "$keys/ca.pem" >"$work/changed.log" 2>&1; then
    fail "a copy with one byte changed still verifies"
fi

# The texts: plain ASCII, every line ended by CR LF, README.txt's and the notices' lines within
# 78 columns; the scripts are the checkout's, line ends aside.
for name in README.txt THIRD-PARTY-NOTICES.txt collect.cmd merge-reports.cmd Merge-PortcheckReports.ps1 \
    Invoke-Portcheck.ps1; do
    text=$unpacked/$name
    [ -s "$text" ] || { fail "$name is missing or empty"; continue; }
    other_bytes=$(LC_ALL=C tr -d '\r\n\040-\176' <"$text" | wc -c)
    [ "$other_bytes" = 0 ] || fail "$name has $other_bytes bytes that are not printable ASCII"
    line_feeds=$(tr -cd '\n' <"$text" | wc -c)
    returns=$(tr -cd '\r' <"$text" | wc -c)
    crlf_lines=$(grep -c $'\r$' "$text")
    if [ "$returns" != "$line_feeds" ] || [ "$crlf_lines" != "$line_feeds" ]; then
        fail "$name: $line_feeds line feeds, $returns carriage returns, $crlf_lines CR LF lines"
    fi
    [ "$(tail -c 2 "$text" | od -An -tx1 | tr -d ' ')" = 0d0a ] || fail "$name's last line is open"
    case $name in
        *.txt)
            long=$(tr -d '\r' <"$text" | awk 'length > 78 { print NR }' | tr '\n' ' ')
            [ -z "$long" ] || fail "$name: lines longer than 78 columns: $long"
            ;;
        *.ps1)
            expect_signed_script "$text" "$SOURCE_DIR/windows/$name"
            osslsigncode verify -in "$text" -CAfile "$keys/ca.pem" >"$work/$name.log" 2>&1 ||
                { fail "the signature of $name does not verify:"; cat "$work/$name.log" >&2; }
            ;;
        *)
            cmp -s <(tr -d '\r' <"$text") "$SOURCE_DIR/windows/$name" ||
                fail "$name is not windows/$name of the checkout"
            ;;
    esac
done
# The notices name what the executable links in.
for library in winpthreads mingw-w64 libstdc++ libgcc; do
    grep -qF -- "$library" "$unpacked/THIRD-PARTY-NOTICES.txt" ||
        fail "THIRD-PARTY-NOTICES.txt does not name $library"
done
readme=$unpacked/README.txt
# Every group with its host as built and its ports, in the order of the catalogue.
# shellcheck source=/dev/null  # generated by the build
. "$build/catalogue.sh"
[ "${catalogue_hosts[-1]}" = "$vendor_host" ] ||
    fail "the build's last group has the host ${catalogue_hosts[-1]}, not $vendor_host"
listed=$(tr -d '\r' <"$readme" | sed -n '/^What this build tests$/,/^Ports given/p' |
    tr -s ' ,\n' ' ')
expected_list=
for ((g = 0; g < ${#catalogue_names[@]}; g++)); do
    expected_list+=" ${catalogue_names[g]}: ${catalogue_hosts[g]} TCP ports ${catalogue_ports[g]}"
done
[[ $listed == *"$expected_list Ports given"* ]] ||
    fail "README.txt lists:$listed; expected:$expected_list"
# What the user and the administrator look up in it (its failure texts are checked against the
# code by the consistency tests).
for text in 'portcheck.exe < NUL > report.txt' 'Closed Ports:' 'double-click' \
    'Where Windows differs' "portcheck $VERSION" 'collect.cmd' 'merge-reports.cmd' \
    'Invoke-Portcheck.ps1' 'THIRD-PARTY-NOTICES.txt' 'Unblock-File' 'CREATOR OWNER'; do
    grep -qF -- "$text" "$readme" || fail "README.txt does not mention '$text'"
done

finish
