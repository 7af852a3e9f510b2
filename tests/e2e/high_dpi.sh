#!/usr/bin/env bash
# The dialog at 144 DPI, as on a screen set to 150%: a Wine prefix of its own whose LogPixels
# says 144 (Wine 8 reads HKCU\Control Panel\Desktop first, then the Hardware Profiles key, at
# each process start), a display large enough for the whole dialog, the end-to-end case that
# checks the dialog's fit, and its screenshot.
#   high_dpi.sh E2E_TESTS_EXE PREFIX_DIR SCREENSHOT_PNG
set -euo pipefail
e2e=$1 prefix=$2 shot=$3
# The Windows tests of another locale may run beside these: each gets a prefix and a picture
# of its own.
locale=${LANG%%.*}
if [ -n "$locale" ] && [ "$locale" != ja_JP ]; then prefix=$prefix-$locale shot=${shot%.png}-$locale.png; fi
rm -f "$shot"
WINE_SESSION_SCREEN=1600x1200x24 "$(dirname "$0")/../../scripts/wine-session" "$prefix" bash -c '
  wine64 reg add "HKCU\\Control Panel\\Desktop" /v LogPixels /t REG_DWORD /d 144 /f </dev/null >/dev/null 2>&1
  UPDATE_EXPECT_DPI=144 UPDATE_SCREENSHOT="$2" wine64 "$1" --gtest_filter=EndToEnd.DialogFitsAtTheScreensDpi
' high-dpi "$e2e" "$shot"
test -s "$shot" || { echo "no screenshot at $shot"; exit 1; }
echo "screenshot: $shot"
