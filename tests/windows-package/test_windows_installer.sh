#!/usr/bin/env bash
# Tries the Windows installer as an administrator would, silently: it installs into Program Files,
# with the licence and the notices of every DLL, a Start-menu entry and an entry in the installed
# programs that names the publisher, version and size; the installed brindock.exe runs, and the
# uninstaller leaves nothing of it behind.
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
expect_notices "$installed"
[ -f "$menu/Brindock.lnk" ] || fail "no Start-menu entry"
wine reg query "$key" </dev/null >"$work/key.raw" 2>&1 || fail "no entry in the installed programs"
tr -d '\r' <"$work/key.raw" >"$work/key.out"
# value <name>: the data of one value of the entry, as reg prints it ("name  TYPE  data").
value() {
    sed -n "s/^ *$1 \{2,\}REG_[A-Z_]* \{2,\}//p" "$work/key.out"
}
grep -q 'uninstall.exe' <<<"$(value UninstallString)" || fail "the installed programs entry names no uninstaller: $(cat "$work/key.out")"
[ "$(value Publisher)" = "The Brindock Crew" ] || fail "the entry's Publisher is \"$(value Publisher)\""
[ "$(value DisplayVersion)" = "$version" ] || fail "the entry's DisplayVersion is \"$(value DisplayVersion)\""
# EstimatedSize is in KiB: the installed files' size, give or take what rounding and the
# uninstaller, written after the count, make.
estimated=$(($(value EstimatedSize)))
actual=$(($(find "$installed" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }') / 1024))
[ "$estimated" -gt $((actual * 9 / 10)) ] && [ "$estimated" -le $((actual * 11 / 10)) ] ||
    fail "the entry's EstimatedSize is $estimated KiB, the installed files take $actual KiB"
echo "installed: $(cd "$installed" && find . -type f | wc -l) files in Program Files/Brindock, a Start-menu entry, an uninstall entry:"
sed 's/^/  /' "$work/key.out"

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
