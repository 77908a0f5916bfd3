#!/bin/bash
# make-certs.sh DIR: a throwaway test CA and server certificates in DIR, made
# with openssl at test time (nothing is kept in the tree):
#   ca.pem                      the test CA that clients trust (TLS_CA_FILE)
#   server.pem/.key             localhost and 127.0.0.1, from the test CA
#   wrong-name.pem/.key         other.test only, from the test CA
#   expired.pem/.key            localhost and 127.0.0.1, from the test CA, expired in 2021
#   unknown-ca.pem/.key         localhost and 127.0.0.1, from a second CA nobody trusts
#   cn-only.pem/.key            subject CN=localhost and no subjectAltName, from the test CA
set -euo pipefail
[[ $# -eq 1 ]] || { echo "usage: $0 DIR" >&2; exit 2; }
mkdir -p "$1"
cd "$1"
# RSA keys: Wine's certificate check refuses an ECDSA signature whose r or s
# is shorter than the curve's size (some 1 in 128 signatures), which made
# freshly made EC certificates fail "bad signature" now and then in the
# Windows tests.  RSA signatures always have the key's length.
key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1" 2>/dev/null; }
ca() { # name subject
  key "$1.key"
  openssl req -x509 -new -key "$1.key" -subj "/CN=$2" -days 30 -sha256 -out "$1.pem" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
}
leaf() { # name ca-name san [startdate enddate]
  local name=$1 issuer=$2 san=$3
  local cn=${san%%,*}
  key "$name.key"
  openssl req -new -key "$name.key" -subj "/CN=${cn#DNS:}" -out "$name.csr" 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" >"$name.ext"
  if (($# == 5)); then
    # openssl ca is the tool that takes explicit dates (for the expired one).
    mkdir -p "ca-$issuer"; : >"ca-$issuer/index.txt"
    cat >"ca-$issuer/ca.cnf" <<CNF
[ca]
default_ca = test
[test]
database = ca-$issuer/index.txt
new_certs_dir = ca-$issuer
serial = ca-$issuer/serial
default_md = sha256
policy = any
copy_extensions = none
[any]
commonName = supplied
CNF
    openssl rand -hex 8 >"ca-$issuer/serial"
    openssl ca -batch -config "ca-$issuer/ca.cnf" -cert "$issuer.pem" -keyfile "$issuer.key" \
      -in "$name.csr" -out "$name.pem" -startdate "$4" -enddate "$5" -extfile "$name.ext" -notext 2>/dev/null
  else
    openssl x509 -req -in "$name.csr" -CA "$issuer.pem" -CAkey "$issuer.key" -CAcreateserial \
      -days 30 -sha256 -extfile "$name.ext" -out "$name.pem" 2>/dev/null
  fi
  rm -f "$name.csr" "$name.ext"
}
ca ca "Pelko Test CA"
ca other-ca "Untrusted Test CA"
leaf server ca "DNS:localhost,IP:127.0.0.1"
leaf wrong-name ca "DNS:other.test"
leaf expired ca "DNS:localhost,IP:127.0.0.1" 20200101000000Z 20210101000000Z
leaf unknown-ca other-ca "DNS:localhost,IP:127.0.0.1"
# A name only in the subject's CN names no host: clients must refuse it.
key cn-only.key
openssl req -new -key cn-only.key -subj "/CN=localhost" -out cn-only.csr 2>/dev/null
printf 'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >cn-only.ext
openssl x509 -req -in cn-only.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -sha256 \
  -extfile cn-only.ext -out cn-only.pem 2>/dev/null
rm -f cn-only.csr cn-only.ext
chmod 644 ./*.pem ./*.key   # the servers' unprivileged processes read them; test keys only
