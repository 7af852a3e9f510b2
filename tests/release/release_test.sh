#!/usr/bin/env bash
# The release build: scripts/release gives stripped 32-bit PE programs (Update.exe with its
# resources, and patchkit.exe),
# unsigned without a certificate; with a throw-away self-signed certificate it is signed, the
# signature verifies (the throw-away root given as trusted), and the signed program still
# starts and shows its dialog under Wine.
set -euo pipefail
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "release test: $*"; exit 1; }

unsigned=$(env -u UPDATE_SIGN_PFX bash scripts/release)
echo "$unsigned"
grep -q 'is unsigned' <<<"$unsigned" || fail "an unsigned build does not say so"

# PE32 for the i386 machine (0x14c), stripped of its symbol table.
for program in Update patchkit; do
  python3 - "dist/$program.exe" <<'PY' || fail "dist/$program.exe is not a stripped 32-bit PE program"
import struct, sys
d = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", d, 0x3C)[0]
machine, _, _, _, symbols = struct.unpack_from("<HHIII", d, pe + 4)
assert d[pe:pe + 4] == b"PE\0\0" and machine == 0x14C, "machine"
assert struct.unpack_from("<H", d, pe + 24)[0] == 0x10B, "PE32"
assert symbols == 0, "symbol table"
PY
  python3 tests/win32/check_pe.py "dist/$program.exe"
done
i686-w64-mingw32-windres -i dist/Update.exe -O rc -o "$work/resources.rc"
for resource in '^102 DIALOGEX' '^STRINGTABLE' '^141 14 ' '^1 VERSIONINFO' '^1 24 '; do
  grep -q "$resource" "$work/resources.rc" || fail "resource missing after stripping: $resource"
done
! grep -q '^201 RCDATA' "$work/resources.rc" || fail "a build without --publisher-key carries a key"
! grep -q '^202 RCDATA' "$work/resources.rc" || fail "a build without --product carries a product"

# --publisher-key puts the key's DER form into Update.exe as resource 201 (RCDATA).
openssl ecparam -name prime256v1 -genkey -noout -out "$work/publisher-key.pem"
openssl pkey -in "$work/publisher-key.pem" -pubout -out "$work/publisher-pub.pem"
keyed=$(env -u UPDATE_SIGN_PFX bash scripts/release --publisher-key "$work/publisher-pub.pem")
grep -q 'carries the publisher key' <<<"$keyed" || fail "a keyed build does not say so"
i686-w64-mingw32-windres -i dist/Update.exe -O res -o "$work/keyed.res"
python3 - "$work/keyed.res" "$work/publisher-pub.pem" <<'PY' || fail "resource 201 is not the key's DER form"
import base64, struct, sys
res, at, found = open(sys.argv[1], "rb").read(), 0, None
def ident(at):  # a number (0xFFFF, id) or a zero-ended UTF-16 name
    if struct.unpack_from("<H", res, at)[0] == 0xFFFF:
        return struct.unpack_from("<H", res, at + 2)[0], at + 4
    end = res.index(b"\0\0", at)
    while (end - at) % 2: end = res.index(b"\0\0", end + 1)
    return res[at:end], end + 2
while at + 8 <= len(res):
    size, header = struct.unpack_from("<II", res, at)
    kind, next_at = ident(at + 8)
    name, _ = ident(next_at)
    if kind == 10 and name == 201: found = res[at + header:at + header + size]
    at = (at + header + size + 3) & ~3
pem = open(sys.argv[2]).read()
der = base64.b64decode("".join(l for l in pem.splitlines() if not l.startswith("-----")))
assert found == der, found
PY
openssl ecparam -name secp384r1 -genkey -noout | openssl pkey -pubout -out "$work/p384.pem"
! bash scripts/release --publisher-key "$work/p384.pem" >/dev/null 2>&1 || fail "a P-384 key was taken"

# --product puts the product, in code page 932, into Update.exe as resource 202 (RCDATA).
product='Quillfen\別製品'
made=$(env -u UPDATE_SIGN_PFX bash scripts/release --product "$product")
grep -qF "made for the product $product" <<<"$made" || fail "a build for a product does not say so"
i686-w64-mingw32-windres -i dist/Update.exe -O res -o "$work/product.res"
python3 - "$work/product.res" "$product" <<'PY' || fail "resource 202 is not the product in code page 932"
import struct, sys
res, at, found = open(sys.argv[1], "rb").read(), 0, None
while at + 8 <= len(res):
    size, header = struct.unpack_from("<II", res, at)
    # Both the type and the name are numbers here: 0xFFFF and the id.
    if res[at + 8:at + 10] == b"\xff\xff" and res[at + 12:at + 14] == b"\xff\xff":
        kind, name = struct.unpack_from("<H", res, at + 10)[0], struct.unpack_from("<H", res, at + 14)[0]
        if kind == 10 and name == 202: found = res[at + header:at + header + size]
    at = (at + header + size + 3) & ~3
assert found == sys.argv[2].encode("cp932"), found
PY
for bad in 'Quillfen Other' $'Quill\tfen' 'Quillfen〜'; do
  ! bash scripts/release --product "$bad" >/dev/null 2>&1 || fail "the product \"$bad\" was taken"
done

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Throw-away Test Publisher" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/publisher.pfx" \
  -passout pass:release-test
UPDATE_SIGN_PFX="$work/publisher.pfx" UPDATE_SIGN_PASSWORD=release-test bash scripts/release
for program in Update patchkit; do
  osslsigncode verify -CAfile "$work/cert.pem" -in "dist/$program.exe" >"$work/verify.txt" 2>&1 ||
    { cat "$work/verify.txt"; fail "the signature of $program.exe does not verify"; }
  grep -q 'Signature verification: ok' "$work/verify.txt" || { cat "$work/verify.txt"; fail "no verified signature"; }
  echo "osslsigncode verify $program.exe: signature ok"
done

# The signed program still starts: a driver opens its dialog and closes it.
cp dist/Update.exe "$work/Update.exe"
driver=$(pwd)/build/windows64/tests/demo_driver.exe
[ -e "$driver" ] || driver=$(pwd)/build/windows/tests/demo_driver.exe
export UPDATE_UI_TIMEOUT_MS=400000
scripts/wine-session build/release-wineprefix bash -c \
  "cd '$work' && wine64 '$driver' --open-and-close 'Z:${work//\//\\}\\Update.exe' 'Z:${work//\//\\}'" ||
  fail "the signed program did not show its dialog"
