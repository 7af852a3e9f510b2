#!/usr/bin/env bash
# patchkit.exe signs with CNG and makes key pairs as the openssl command line reads and writes
# them, run under Wine inside scripts/wine-session:
#   patchkit_sign_wine.sh RUNNER... PATCHKIT_EXE     (RUNNER: e.g. cmake/wine-run wine64)
# Every signature that patchkit.exe makes is checked by "openssl dgst -verify", which takes
# only the exact DER that openssl writes (it re-encodes what it read and compares); every key
# file that keygen writes is compared byte for byte with openssl's own writing of that key.
set -uo pipefail
exe=$(realpath "${!#}")
runner=("${@:1:$#-1}")
[ ! -e "${runner[0]}" ] || runner[0]=$(realpath "${runner[0]}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
# patchkit.exe's messages are ASCII here; Windows ends its lines with CR LF.
patchkit() { "${runner[@]}" "$exe" "$@" 2>&1 | tr -d '\r'; }
verifies() { openssl dgst -sha256 -verify "$1" -signature "$2" "$3" >/dev/null 2>&1; }

# The update set that every case signs.
mkdir -p old new
printf 'old\r\n' >old/a.txt
printf 'new\r\n' >new/a.txt
patchkit make old new set >/dev/null
[ -s set/UpDate.sum ] || { echo "FAILED: patchkit.exe make wrote no UpDate.sum"; exit 1; }

# --- Keys that sign: made by openssl in both of its forms, and by keygen. Each signs several
# times (ECDSA draws a new nonce each time), so that r and s come with and without the leading
# zero byte that DER puts before a high bit.
long_r=0 short_r=0
signing_keys=(
  "openssl ecparam (SEC1)|openssl ecparam -name prime256v1 -genkey -noout -out key.pem"
  "openssl genpkey (PKCS#8)|openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out key.pem"
  "patchkit.exe keygen|patchkit keygen key.pem pub.pem"
)
for entry in "${signing_keys[@]}"; do
  name=${entry%%|*} make=${entry#*|}
  rm -f key.pem pub.pem
  eval "$make" >/dev/null
  [ -e pub.pem ] || openssl pkey -in key.pem -pubout -out pub.pem
  for round in 1 2 3 4 5 6 7 8 9 10 11 12; do
    out=$(patchkit sign set --key key.pem)
    if ! verifies pub.pem set/UpDate.sig set/UpDate.sum; then
      fail "$name, signature $round: openssl does not verify it: $out"
      continue
    fi
    # The first INTEGER's length: 0x21 when r has its high bit set.
    if [ "$(od -An -tx1 -j3 -N1 set/UpDate.sig | tr -d ' ')" = 21 ]; then long_r=$((long_r + 1)); else short_r=$((short_r + 1)); fi
  done
done
[ "$long_r" -gt 0 ] && [ "$short_r" -gt 0 ] || fail "the signatures did not show both forms of r ($long_r long, $short_r short)"

# --- keygen's files are the ones openssl writes for that key, and the key signs on Linux too.
rm -f key.pem pub.pem
out=$(patchkit keygen key.pem pub.pem)
[ "$out" = "wrote the private key to key.pem (keep it secret) and the public key to pub.pem" ] || fail "keygen said: $out"
cmp -s key.pem <(openssl ec -in key.pem 2>/dev/null) || fail "keygen's private key differs from openssl's writing of it"
cmp -s pub.pem <(openssl pkey -in key.pem -pubout) || fail "keygen's public key differs from openssl's writing of it"
[ "$(head -n 1 key.pem)" = "-----BEGIN EC PRIVATE KEY-----" ] || fail "keygen's private key is not SEC1: $(head -n 1 key.pem)"
openssl asn1parse -in key.pem | grep -q 'OBJECT *:prime256v1' || fail "keygen's private key names no curve"
openssl ec -in key.pem -check -noout 2>&1 | grep -q 'EC Key valid' || fail "openssl finds keygen's key invalid"
printf 'signed on Linux' >message.txt
openssl dgst -sha256 -sign key.pem -out message.sig message.txt
verifies pub.pem message.sig message.txt || fail "keygen's key does not sign on Linux"

# --- Keys that do not sign: refused with their reason, and UpDate.sig left as it was.
openssl ecparam -name prime256v1 -genkey -noout -out p256.pem
openssl ecparam -name prime256v1 -genkey -noout -out other.pem
# The secret of p256.pem (the DER's bytes before the point) with the point of other.pem.
{
  echo "-----BEGIN EC PRIVATE KEY-----"
  cat <(openssl ec -in p256.pem -outform DER 2>/dev/null | head -c 57) \
    <(openssl ec -in other.pem -outform DER 2>/dev/null | tail -c 64) | base64 -w 64
  echo "-----END EC PRIVATE KEY-----"
} >mismatched.pem
not_p256="patchkit: the key is not an unencrypted ECDSA P-256 private key in PEM form"
no_public="patchkit: the private key does not carry its public key, which signing on Windows needs (openssl ec -in KEY.pem -out KEY-WITH-PUBLIC.pem writes it with one)"
refused_keys=(
  "without its public key|openssl ec -in p256.pem -no_public -out key.pem|$no_public"
  "its public key compressed|openssl ec -in p256.pem -conv_form compressed -out key.pem|$no_public"
  "of another curve|openssl ecparam -name secp384r1 -genkey -noout -out key.pem|$not_p256"
  "with explicit curve parameters|openssl ec -in p256.pem -param_enc explicit -out key.pem|$not_p256"
  "encrypted|openssl pkcs8 -topk8 -in p256.pem -passout pass:secret -out key.pem|$not_p256"
  "a public key|cp pub.pem key.pem|$not_p256"
  "another key's public key|cp mismatched.pem key.pem|patchkit: the public key that the private key file carries is not the private key's own"
)
cp set/UpDate.sig before.sig
for entry in "${refused_keys[@]}"; do
  IFS='|' read -r name make expected <<<"$entry"
  rm -f key.pem
  eval "$make" >/dev/null 2>&1
  out=$(patchkit sign set --key key.pem)
  status=$?
  [ "$status" = 1 ] && [ "$out" = "$expected" ] || fail "a key $name: patchkit.exe ended $status, saying: $out"
  cmp -s before.sig set/UpDate.sig || fail "a key $name: UpDate.sig changed"
  [ ! -e set/UpDate.sig.partial ] || fail "a key $name: UpDate.sig.partial left behind"
done

# --- keygen never replaces a key, and writes both files or neither.
rm -f key.pem pub.pem
for taken in key.pem pub.pem; do
  rm -f key.pem pub.pem
  printf 'kept' >"$taken"
  out=$(patchkit keygen key.pem pub.pem)
  status=$?
  [ "$status" = 1 ] && [ "$out" = "patchkit: refused: it exists already; nothing is replaced: $taken" ] ||
    fail "keygen over $taken ended $status, saying: $out"
  [ "$(cat "$taken")" = kept ] || fail "keygen changed $taken"
  [ "$(ls | grep -c -E '^(key|pub)\.pem')" = 1 ] || fail "keygen over $taken wrote the other file"
  [ -z "$(ls -d ./*.partial 2>/dev/null)" ] || fail "keygen over $taken left a work folder"
done

[ "$failures" -eq 0 ] || exit 1
echo "patchkit.exe signs and makes keys as openssl reads and writes them"
