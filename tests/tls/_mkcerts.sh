#!/bin/sh
# Makes the test certificates in directory $1: a CA; servers signed by it for
# the names localhost and 127.0.0.1, for a wrong name, and already expired; a
# client; a server signed by another CA. Also DER copies for the callbacks.
set -e
d=$1
mkdir -p "$d"
cd "$d"
[ -f done ] && exit 0
q() { "$@" >/dev/null 2>&1; }
for ca in ca other; do
  q openssl req -x509 -newkey rsa:2048 -nodes -keyout $ca.key -out $ca.pem -days 30 -subj "/CN=Test $ca CA" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
done
mk() { # name ca days san
  q openssl req -newkey rsa:2048 -nodes -keyout $1.key -out $1.csr -subj "/CN=$1"
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\n' "$4" > $1.ext
  q openssl x509 -req -in $1.csr -CA $2.pem -CAkey $2.key -CAcreateserial -out $1.pem -days $3 -extfile $1.ext
  openssl x509 -in $1.pem -outform DER -out $1.der
}
mk server ca 30 "DNS:localhost,DNS:127.0.0.1,IP:127.0.0.1"
mk wrong ca 30 "DNS:wrong.example"
mk expired ca -1 "DNS:localhost,DNS:127.0.0.1"
mk client ca 30 "DNS:client"
mk stranger other 30 "DNS:localhost,DNS:127.0.0.1"
openssl x509 -in ca.pem -outform DER -out ca.der
touch done
