#!/bin/bash
# Signs a Windows executable in place with osslsigncode (Authenticode, SHA-256):
#   sign-executable.sh OSSLSIGNCODE PKCS12_FILE EXECUTABLE DESCRIPTION [TIMESTAMP_URL]
# The PKCS#12 file's password is read from PORTCHECK_SIGNING_PASSWORD in the build's environment
# and handed to osslsigncode through a pipe (-readpass /dev/fd/3): it is written to no file and
# appears on no command line, where any user of the machine could read it.
set -euo pipefail
tool=$1 certificate=$2 executable=$3 description=$4 timestamp_url=${5:-}

# osslsigncode writes a new file; it replaces the unsigned one only once signing has succeeded.
signed=$executable.signed
rm -f "$signed"
arguments=(sign -pkcs12 "$certificate" -h sha256 -n "$description" -in "$executable" -out "$signed")
[ -z "$timestamp_url" ] || arguments+=(-ts "$timestamp_url")
if [ -n "${PORTCHECK_SIGNING_PASSWORD+set}" ]; then
    # printf is a shell builtin: the password is never an argument of a program started here.
    "$tool" "${arguments[@]}" -readpass /dev/fd/3 3< <(printf '%s' "$PORTCHECK_SIGNING_PASSWORD")
else
    "$tool" "${arguments[@]}"
fi
mv -f "$signed" "$executable"
