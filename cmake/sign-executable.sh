#!/bin/bash
# Signs a Windows executable or PowerShell script in place with osslsigncode (Authenticode,
# SHA-256; a .ps1 needs osslsigncode 2.8 or later):
#   sign-executable.sh OSSLSIGNCODE KEY FILE DESCRIPTION [TIMESTAMP_URL [MODULE CERTIFICATE]]
# KEY is a PKCS#12 file (certificate and key), or, with MODULE, the PKCS#11 URI of a key in a
# token (a hardware module or a cloud HSM's client) that the PKCS#11 library MODULE reaches
# through OpenSSL's pkcs11 engine; CERTIFICATE is then the certificate's PKCS#11 URI in the
# token, or a PEM file with the certificate and the chain above it. The PKCS#12 file's password
# is read from PORTCHECK_SIGNING_PASSWORD, the token's PIN from PORTCHECK_SIGNING_PIN, in the
# build's environment; either is handed to osslsigncode through a pipe (-readpass /dev/fd/3): it
# is written to no file and appears on no command line, where any user of the machine could
# read it.
set -euo pipefail
tool=$1 key=$2 file=$3 description=$4 timestamp_url=${5:-} module=${6:-} certificate=${7:-}

arguments=(sign)
secret_variable=PORTCHECK_SIGNING_PASSWORD
if [ -n "$module" ]; then
    [[ $key == pkcs11:* ]] || { echo "sign-executable.sh: the key is no PKCS#11 URI: $key" >&2; exit 2; }
    [ -n "$certificate" ] || { echo "sign-executable.sh: a token's key needs a certificate" >&2; exit 2; }
    arguments+=(-pkcs11module "$module" -key "$key")
    if [[ $certificate == pkcs11:* ]]; then
        arguments+=(-pkcs11cert "$certificate")
    else
        arguments+=(-certs "$certificate")
    fi
    secret_variable=PORTCHECK_SIGNING_PIN
else
    arguments+=(-pkcs12 "$key")
fi

# osslsigncode writes a new file, with the same extension (by which it tells a script); it
# replaces the unsigned one only once signing has succeeded.
name=${file##*/}
signed=$file.signed
[[ $name != *.* ]] || signed=${file%.*}.signed.${name##*.}
rm -f "$signed"
arguments+=(-h sha256 -n "$description" -in "$file" -out "$signed")
[ -z "$timestamp_url" ] || arguments+=(-ts "$timestamp_url")
if [ -n "${!secret_variable+set}" ]; then
    # printf is a shell builtin: the secret is never an argument of a program started here.
    "$tool" "${arguments[@]}" -readpass /dev/fd/3 3< <(printf '%s' "${!secret_variable}")
else
    "$tool" "${arguments[@]}"
fi
mv -f "$signed" "$file"
