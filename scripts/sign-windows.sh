#!/usr/bin/env bash
# Signs Windows programs in place with osslsigncode (Authenticode), for a
# release whose maintainer holds a code-signing certificate. Optional: the
# Windows build calls it only when TUNEWRIGHT_SIGN_PKCS12 names the
# certificate and its key, a PKCS#12 (.pfx) file.
#
#   TUNEWRIGHT_SIGN_PKCS12=~/keys/tunewright.pfx \
#   TUNEWRIGHT_SIGN_PASSWORD_FILE=~/keys/tunewright.pass \
#   TUNEWRIGHT_SIGN_TIMESTAMP_URL=<your certificate authority's timestamp server> \
#   scripts/build-windows.sh
#
# The password is read from a file, never from the command line, where other
# users could see it. Without a timestamp the signatures end with the certificate.
# Usage: sign-windows.sh FILE...
set -euo pipefail
: "${TUNEWRIGHT_SIGN_PKCS12:?names the PKCS#12 file with the certificate and its key}"
command -v osslsigncode >/dev/null || { echo "sign-windows.sh: osslsigncode is not installed (apt-get install osslsigncode)" >&2; exit 1; }
args=(sign -pkcs12 "$TUNEWRIGHT_SIGN_PKCS12" -h sha256 -n "VT9R Tunewright")
[ -n "${TUNEWRIGHT_SIGN_PASSWORD_FILE:-}" ] && args+=(-readpass "$TUNEWRIGHT_SIGN_PASSWORD_FILE")
[ -n "${TUNEWRIGHT_SIGN_TIMESTAMP_URL:-}" ] && args+=(-ts "$TUNEWRIGHT_SIGN_TIMESTAMP_URL")
for file in "$@"; do
    osslsigncode "${args[@]}" -in "$file" -out "$file.signed" >/dev/null
    mv -f "$file.signed" "$file"
    echo "signed: $file"
done
