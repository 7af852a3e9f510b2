#!/usr/bin/env bash
# The release build: scripts/release gives stripped 32-bit PE programs (Update.exe with its
# resources, and patchkit.exe),
# unsigned without a certificate; with a throw-away self-signed certificate it is signed, the
# signature verifies (the throw-away root given as trusted), and the signed program still
# starts and shows its dialog under Wine.
# The publisher's key: a key in compressed form gives a program that carries the uncompressed
# form and, under Wine, applies a set signed with the key and refuses one signed with another;
# a key of another curve or kind is refused before anything is built; --check-set tells a
# signed set from a tampered one.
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
# Compares resource 201 of dist/Update.exe with the DER form of the key in PEM file $1.
carries_key() {
  i686-w64-mingw32-windres -i dist/Update.exe -O res -o "$work/keyed.res"
  python3 - "$work/keyed.res" "$1" <<'PY'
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
}
carries_key "$work/publisher-pub.pem" || fail "resource 201 is not the key's DER form"

# A key in compressed form: Update.exe carries the uncompressed form, the one that openssl
# writes from the private key.
openssl ec -in "$work/publisher-key.pem" -pubout -conv_form compressed -out "$work/compressed-pub.pem" 2>/dev/null
compressed=$(env -u UPDATE_SIGN_PFX bash scripts/release --publisher-key "$work/compressed-pub.pem")
grep -q 'is converted to the form Update.exe reads' <<<"$compressed" || fail "a compressed key is not said to be converted"
carries_key "$work/publisher-pub.pem" || fail "resource 201 is not the compressed key's uncompressed DER form"

# An update set of one new file, its UpDate.sum by sha256sum, signed with the openssl command
# line, with this Update.exe; and the same set signed with another key.
install=$work/install
mkdir -p "$install" "$work/signed" "$work/other"
printf 'game' >"$install/Tovalune.exe"
: >"$install/Setup.log"
printf 'C\tnew.txt\r\n' >"$work/signed/UpDate.lst"
printf 'new file\r\n' >"$work/signed/new.txt"
sum_line() { printf '%s %s %s\r\n' "$(sha256sum <"$work/signed/$1" | cut -c1-64)" "$(stat -c %s "$work/signed/$1")" "$1"; }
# Format 2, for the game's own product: a keyed Update.exe refuses format 1.
product=$(printf '%s' 'Quillfen\トヴァルーン' | iconv -f UTF-8 -t CP932)
{ printf 'UpDate.sum 2 SHA-256\r\nproduct %s\r\n' "$product"; sum_line UpDate.lst; sum_line new.txt; } >"$work/signed/UpDate.sum"
openssl dgst -sha256 -sign "$work/publisher-key.pem" -out "$work/signed/UpDate.sig" "$work/signed/UpDate.sum"
cp dist/Update.exe "$work/signed/"
cp "$work/signed/"* "$work/other/"
openssl ecparam -name prime256v1 -genkey -noout -out "$work/other-key.pem"
openssl dgst -sha256 -sign "$work/other-key.pem" -out "$work/other/UpDate.sig" "$work/other/UpDate.sum"

# patchkit check finds the key in the set's Update.exe and the signature good.
cmake --build --preset release-tools --target patchkit >/dev/null
# A build without the tests (as released) runs no command that its environment names: the
# tests' hook between listing a tree and writing the pack does nothing.
mkdir -p "$work/hook-tree"
printf 'x' >"$work/hook-tree/a.txt"
PATCHKIT_TEST_HOOK_BEFORE_WRITING="touch '$work/hooked'" \
  build/release-tools/tools/patchkit/patchkit pack create "$work/hook-tree" "$work/hook.pak" >/dev/null ||
  fail "patchkit pack create fails in the release build"
[ -e "$work/hook.pak" ] && [ ! -e "$work/hooked" ] || fail "the release build of patchkit runs the tests' hook"
checked=$(build/release-tools/tools/patchkit/patchkit check "$work/signed" --publisher-key "$work/publisher-pub.pem") ||
  { echo "$checked"; fail "patchkit check does not pass the keyed program's signed set"; }
grep -qx 'publisher key: Update.exe carries this key' <<<"$checked" || { echo "$checked"; fail "patchkit check does not see the key"; }

# --check-set: the signed set verifies, with the compressed key too; a changed UpDate.sum does not.
for key in publisher-pub compressed-pub; do
  verdict=$(bash scripts/release --publisher-key "$work/$key.pem" --check-set "$work/signed") ||
    { echo "$verdict"; fail "--check-set does not pass a signed set ($key)"; }
  grep -q 'UpDate.sig verifies with this key' <<<"$verdict" || { echo "$verdict"; fail "--check-set does not say the signature verifies"; }
done
cp -r "$work/signed" "$work/tampered"
sed -i 's/ new\.txt/ NEW.TXT/' "$work/tampered/UpDate.sum"
! cmp -s "$work/signed/UpDate.sum" "$work/tampered/UpDate.sum" || fail "the tampered UpDate.sum is unchanged"
status=0
verdict=$(bash scripts/release --publisher-key "$work/publisher-pub.pem" --check-set "$work/tampered") || status=$?
[ "$status" = 1 ] || { echo "$verdict"; fail "--check-set gives $status for a tampered set, not 1"; }
grep -q 'does not verify' <<<"$verdict" || { echo "$verdict"; fail "--check-set does not say the signature fails"; }

# Keys that Update.exe cannot use are refused, naming why, before anything is built.
openssl ecparam -name secp384r1 -genkey -noout | openssl pkey -pubout -out "$work/p384.pem"
openssl genpkey -algorithm ed25519 2>/dev/null | openssl pkey -pubout -out "$work/ed25519.pem"
touch -d '2001-01-01' dist/Update.exe build/release/Update.exe
for key in p384 ed25519; do
  status=0
  refused=$(bash scripts/release --publisher-key "$work/$key.pem" 2>&1) || status=$?
  [ "$status" = 1 ] || fail "a $key key was taken"
  grep -q 'not an ECDSA P-256 public key that Update.exe can use' <<<"$refused" || { echo "$refused"; fail "the $key key's refusal says not why"; }
  [ "$(stat -c %Y dist/Update.exe build/release/Update.exe | sort -u)" = "$(date -d 2001-01-01 +%s)" ] ||
    fail "a $key key was refused only after a build"
done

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
# patchkit make reads the product out of the Update.exe that it ships: a set for the game's own
# product is refused, naming the program's; one for the program's product is made.
mkdir -p "$work/make-old" "$work/make-new"
for tree in make-old make-new; do printf 'game' >"$work/$tree/Tovalune.exe"; done
printf '1' >"$work/make-old/a.txt"
printf '2' >"$work/make-new/a.txt"
status=0
refused=$(build/release-tools/tools/patchkit/patchkit make "$work/make-old" "$work/make-new" "$work/made-game" \
  --exe dist/Update.exe 2>&1) || status=$?
[ "$status" = 1 ] && grep -qF "applies only update sets of the product \"$product\"" <<<"$refused" ||
  { echo "$refused"; fail "make ships a set that its Update.exe refuses as another product's"; }
build/release-tools/tools/patchkit/patchkit make "$work/make-old" "$work/make-new" "$work/made-product" \
  --exe dist/Update.exe --product "$product" >/dev/null 2>&1 || fail "make refuses the set of its Update.exe's product"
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

# The signed program still starts: a driver opens its dialog and closes it. The program keyed
# with the compressed key refuses the set signed with another key, writing nothing, and applies
# the one signed with its own.
cp dist/Update.exe "$work/Update.exe"
driver=$(pwd)/build/windows64/tests/demo_driver.exe
[ -e "$driver" ] || driver=$(pwd)/build/windows/tests/demo_driver.exe
win() { echo "Z:${1//\//\\}"; }
cat >"$work/wine-runs.sh" <<'RUNS'
set -e
cd "$WORK"
wine64 "$DRIVER" --open-and-close "$WORK_WIN\\Update.exe" "$WORK_WIN" || { echo "no dialog"; exit 1; }
wine64 reg add 'HKLM\Software\Quillfen\トヴァルーン' /v Directory /d "$INSTALL_WIN\\" /reg:32 /f >/dev/null 2>&1
wine64 "$DRIVER" "$WORK_WIN\\other\\Update.exe" "$WORK_WIN\\other" >run-other.txt
[ ! -e "$INSTALL/new.txt" ] || { echo "the refused set wrote new.txt"; exit 1; }
wine64 "$DRIVER" "$WORK_WIN\\signed\\Update.exe" "$WORK_WIN\\signed" >run-signed.txt
RUNS
export UPDATE_UI_TIMEOUT_MS=400000 WORK="$work" WORK_WIN="$(win "$work")" INSTALL="$install" \
  INSTALL_WIN="$(win "$install")" DRIVER="$driver"
scripts/wine-session build/release-wineprefix bash "$work/wine-runs.sh" >"$work/wine.txt" 2>&1 ||
  { cat "$work/wine.txt"; fail "the signed program did not show its dialog, or a keyed run failed"; }
grep -q '^\[アップデート中止\] 更新ファイルが発行元のものであることを確認できませんでした' "$work/run-other.txt" ||
  { cat "$work/run-other.txt"; fail "the keyed program did not refuse a set signed with another key"; }
grep -q '^\[アップデート終了\]' "$work/run-signed.txt" ||
  { cat "$work/run-signed.txt"; fail "the keyed program did not apply the set signed with its key"; }
[ "$(cat "$install/new.txt")" = $'new file\r' ] || fail "the keyed program did not write new.txt"
echo "the program keyed with a compressed key refused another key's set and applied its own"
