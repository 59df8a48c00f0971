#!/usr/bin/env bash
# Makes the development service's CA and its "localhost" certificate in DIR, once.
#   ca.pem / ca.key                 the development CA
#   localhost.pem / localhost.key   the server certificate (DNS:localhost, IP:127.0.0.1, IP:::1)
# Development builds trust localhost.pem for the service host only.
set -euo pipefail
dir=${1:?usage: make-cert.sh DIR}
mkdir -p "$dir"
cd "$dir"

exec 9>.lock
flock 9
if [ -s localhost.pem ] && [ -s localhost.key ] && openssl x509 -checkend 86400 -noout -in localhost.pem >/dev/null 2>&1; then
  exit 0
fi

umask 077
tmp=$(mktemp -d .make.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

openssl req -x509 -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -sha256 -days 3650 \
  -subj "/CN=Morvane Development CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$tmp/ca.key" -out "$tmp/ca.pem" 2>/dev/null
openssl req -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -sha256 \
  -subj "/CN=localhost" -keyout "$tmp/localhost.key" -out "$tmp/localhost.csr" 2>/dev/null
cat >"$tmp/ext.cnf" <<'EXT'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1
EXT
openssl x509 -req -in "$tmp/localhost.csr" -CA "$tmp/ca.pem" -CAkey "$tmp/ca.key" -CAcreateserial \
  -sha256 -days 3650 -extfile "$tmp/ext.cnf" -out "$tmp/localhost.pem" 2>/dev/null

chmod 644 "$tmp/ca.pem" "$tmp/localhost.pem"
mv "$tmp/ca.key" "$tmp/ca.pem" "$tmp/localhost.key" .
mv "$tmp/localhost.pem" .  # last: its presence marks a complete set
