#!/usr/bin/env bash
# Tries the Windows installer as an administrator would, silently: it installs into Program Files
# with a Start-menu entry and an entry in the installed programs, the installed brindock.exe runs,
# and the uninstaller leaves nothing of it behind.
#   test_windows_installer.sh <setup.exe> <version>
# Runs under wine-run.sh --native (scratch prefix, own wineserver).
set -euo pipefail

source "$(dirname "$0")/package_checks.sh"
setup=$1
version=$2
expect_package "$setup" installer

drive=$WINEPREFIX/drive_c
installed="$drive/Program Files/Brindock"
menu="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Brindock"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Brindock'
work=$(mktemp -d "${TMPDIR:-/tmp}/brindock-setup-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Every file and folder of the Windows drive but Windows' own and the temporary folders (where the
# uninstaller runs from a copy of itself).
files_on_drive() {
    (cd "$drive" && find . \( -path ./windows -o -name Temp -o -name temp \) -prune -o -print | LC_ALL=C sort)
}
files_on_drive >"$work/before.txt"

# Files, never a pipe: Wine's helper processes keep the first program's output open.
wine "$setup" /S </dev/null >"$work/setup.out" 2>&1 || fail "the installer failed: $(cat "$work/setup.out")"
for file in brindock.exe brindock-cli.exe platforms/qwindows.dll README.txt uninstall.exe; do
    [ -f "$installed/$file" ] || fail "not installed: Program Files/Brindock/$file"
done
[ -f "$menu/Brindock.lnk" ] || fail "no Start-menu entry"
wine reg query "$key" /v UninstallString </dev/null >"$work/key.out" 2>&1 || fail "no entry in the installed programs"
grep -q 'uninstall.exe' "$work/key.out" || fail "the installed programs entry names no uninstaller: $(cat "$work/key.out")"
echo "installed: $(cd "$installed" && find . -type f | wc -l) files in Program Files/Brindock, a Start-menu entry, an uninstall entry"

(cd "$work" && wine "$installed/brindock.exe" --version </dev/null >"$work/version.out" 2>&1) ||
    fail "the installed brindock.exe --version failed: $(cat "$work/version.out")"
out=$(tr -d '\r' <"$work/version.out")
echo "installed brindock.exe --version: $out"
[[ "$out" == *"$version"* ]] || fail "the installed brindock.exe does not say $version"

# The uninstaller runs from a copy of itself and returns at once: wait for its work to be done.
wine "$installed/uninstall.exe" /S </dev/null >"$work/uninstall.out" 2>&1 || fail "the uninstaller failed"
for _ in $(seq 1 120); do
    [ -e "$installed" ] || break
    sleep 0.5
done
[ ! -e "$installed" ] || fail "the uninstaller left: $(cd "$installed" && find . | head -n 20)"
wine reg query "$key" </dev/null >/dev/null 2>&1 && fail "the installed programs entry is still there"
files_on_drive >"$work/after.txt"
if ! diff -u "$work/before.txt" "$work/after.txt" >"$work/left.txt"; then
    fail "left on the drive after uninstalling: $(grep '^[+-]\.' "$work/left.txt")"
fi
echo "uninstalled: nothing left on the drive or in the installed programs"
echo "PASS"
