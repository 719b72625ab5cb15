#!/usr/bin/env bash
# scripts/make-release beyond the image the unit tests build with it: it prints the public key for the
# build setting and refuses a private key kept inside the repository.
# Usage: make_release.sh <repository> <a folder inside the repository for scratch files>
set -euo pipefail

# shellcheck source=../support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"

REPO="$1"
INSIDE="$2"
OUTSIDE=$(mktemp -d "${TMPDIR:-/tmp}/cv-make-release-$$-XXXXXX")
mkdir -p "$INSIDE"
INSIDE_KEY="$INSIDE/release-key-$$.pem"
trap 'rm -rf -- "$OUTSIDE" "$INSIDE_KEY"' EXIT


openssl genpkey -algorithm ed25519 -out "$OUTSIDE/key.pem" 2>/dev/null
cp "$OUTSIDE/key.pem" "$INSIDE_KEY"

public=$("$REPO/scripts/make-release" --public-key "$OUTSIDE/key.pem")
check "public key is 32 bytes of base64" [ "$(printf '%s' "$public" | base64 -d | wc -c)" -eq 32 ]
expected=$(openssl pkey -in "$OUTSIDE/key.pem" -pubout -outform DER | tail -c 32 | base64 -w0)
check "public key matches the private key" [ "$public" = "$expected" ]

code=0
"$REPO/scripts/make-release" --key "$INSIDE_KEY" --build "$OUTSIDE/none" --out "$OUTSIDE/out" 2>"$OUTSIDE/err" || code=$?
check "key inside the repository refused" [ "$code" -ne 0 ]
check "refusal says why" grep -q "outside the repository" "$OUTSIDE/err"
check "nothing written" [ ! -e "$OUTSIDE/out" ]

code=0
"$REPO/scripts/make-release" 2>/dev/null || code=$?
check "no key: usage" [ "$code" -eq 2 ]

finish
