#!/usr/bin/env bash
# Checks the Windows zip as a player gets it: unpacked into a folder whose path has spaces and
# non-ASCII letters, with no DLL folder on Wine's PATH, brindock.exe starts and shows its window,
# and brindock-cli.exe runs headless.
#   test_windows_zip.sh <zip> <version> <objdump>
# Runs under wine-run.sh --native (scratch prefix, own wineserver) and xvfb-run.
set -euo pipefail

source "$(dirname "$0")/package_checks.sh"
zip=$1
version=$2
objdump=$3
expect_package "$zip" zip

work=$(mktemp -d "${TMPDIR:-/tmp}/brindock-zip-XXXXXX")
trap 'rm -rf "$work"' EXIT
place="$work/Program Files/Spiele für Brindock ★"
mkdir -p "$place"
unzip -q "$zip" -d "$place"
name=$(basename "$zip" .zip)
dir="$place/$name"
[ -f "$dir/brindock.exe" ] || fail "the zip has no $name/brindock.exe"

# Nothing but the program, its DLLs and plugins, and README.txt.
strays=$(cd "$place" && find . -type f ! -name '*.dll' ! -path "./$name/brindock.exe" \
    ! -path "./$name/brindock-cli.exe" ! -path "./$name/README.txt")
[ -z "$strays" ] || fail "unexpected files in the zip: $strays"
for file in brindock-cli.exe platforms/qwindows.dll platforms/qoffscreen.dll README.txt; do
    [ -f "$dir/$file" ] || fail "the zip has no $file"
done
grep -q "Brindock $version" "$dir/README.txt" || fail "README.txt does not name version $version"
echo "zip contents:"
(cd "$place" && find . -type f | LC_ALL=C sort | sed 's/^/  /')

# Double-clicked, brindock.exe opens no console window: the GUI subsystem (2). Its twin is the
# console program (3) that a console window waits for.
subsystem() {
    "$objdump" -p "$1" | sed -n 's/^Subsystem[[:space:]]*0*\([0-9]*\).*/\1/p'
}
[ "$(subsystem "$dir/brindock.exe")" = 2 ] || fail "brindock.exe is not a GUI-subsystem program"
[ "$(subsystem "$dir/brindock-cli.exe")" = 3 ] || fail "brindock-cli.exe is not a console program"

# Every DLL a file of the zip imports is in the zip or is one of Windows' own (Wine's prefix has them
# in system32; a Qt or mingw DLL is never there).
system32="$WINEPREFIX/drive_c/windows/system32"
while read -r file; do
    while read -r dll; do
        # API sets (api-ms-win-*) are names that Windows' loader maps to its own DLLs.
        [[ "${dll,,}" == api-ms-win-* || "${dll,,}" == ext-ms-win-* ]] && continue
        [ -n "$(find "$dir" -maxdepth 1 -iname "$dll" -print -quit)" ] && continue
        [ -n "$(find "$system32" -maxdepth 1 -iname "$dll" -print -quit)" ] && continue
        fail "$(basename "$file") imports $dll, which is neither in the zip nor a Windows DLL"
    done < <("$objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
done < <(find "$dir" -type f \( -iname '*.dll' -o -iname '*.exe' \))

# It runs from there, started from another folder.
cd "$work"
# Files, never a pipe: Wine's helper processes keep the first program's output open.
wine "$dir/brindock.exe" --version </dev/null >"$work/version.out" 2>&1 ||
    fail "brindock.exe --version failed: $(cat "$work/version.out")"
out=$(tr -d '\r' <"$work/version.out")
echo "brindock.exe --version: $out"
[[ "$out" == *"$version"* ]] || fail "brindock.exe --version does not say $version"

# Headless from a console: the offscreen platform plugin from the zip, commands read, status told.
printf 'status\nquit\n' >"$work/commands.txt"
timeout 60 wine "$dir/brindock-cli.exe" --headless --server 203.0.113.7 <"$work/commands.txt" \
    >"$work/headless.out" 2>"$work/headless.err" || fail "brindock-cli.exe --headless failed: $(cat "$work/headless.err")"
grep -q '^ipbox: 203.0.113.7' <(tr -d '\r' <"$work/headless.out") ||
    fail "brindock-cli.exe --headless gave no status: $(cat "$work/headless.out" "$work/headless.err")"
echo "brindock-cli.exe --headless: $(grep -c . "$work/headless.out") lines, status told, ended by quit"

# The window, as a double-click opens it: the windows platform plugin from the zip, on the X
# display this test runs on (Wine's desktop process takes the display of the first program).
[ -n "${DISPLAY:-}" ] || fail "no X display (run this under xvfb-run)"
unset WINEQT_QPA_PLATFORM
wine "$dir/brindock.exe" </dev/null >"$work/gui.out" 2>&1 &
for _ in $(seq 1 120); do
    # The main window: named Brindock and a few hundred pixels each way (Qt's helper windows are 1x1).
    if window=$(xwininfo -root -tree 2>/dev/null | grep -E '"Brindock[^"]*": .* [0-9]{3,}x[0-9]{3,}\+'); then
        echo "window shown: $(head -n 1 <<<"$window" | sed 's/^ *//')"
        echo "PASS"
        exit 0
    fi
    sleep 0.5
done
cat "$work/gui.out"
fail "no Brindock window within 60 s"
