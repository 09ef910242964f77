#!/usr/bin/env bash
# Checks the Windows zip as a player gets it: unpacked into a folder whose path has spaces and
# non-ASCII letters, with no DLL folder on Wine's PATH, brindock.exe starts and shows its window,
# and brindock-cli.exe runs headless. It carries the licence and the notices of every DLL, and both
# programs carry their version information and manifest.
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

# Nothing but the program, its DLLs and plugins, README.txt, the licence and the notices.
strays=$(cd "$place" && find . -type f ! -name '*.dll' ! -path "./$name/brindock.exe" \
    ! -path "./$name/brindock-cli.exe" ! -path "./$name/README.txt" ! -path "./$name/LICENSE.txt" \
    ! -path "./$name/NOTICES.txt" ! -path "./$name/licenses/*.txt")
[ -z "$strays" ] || fail "unexpected files in the zip: $strays"
for file in brindock-cli.exe platforms/qwindows.dll platforms/qoffscreen.dll README.txt; do
    [ -f "$dir/$file" ] || fail "the zip has no $file"
done
grep -q "Brindock $version" "$dir/README.txt" || fail "README.txt does not name version $version"
expect_notices "$dir"
echo "zip contents:"
(cd "$place" && find . -type f | LC_ALL=C sort | sed 's/^/  /')

# Double-clicked, brindock.exe opens no console window: the GUI subsystem (2). Its twin is the
# console program (3) that a console window waits for.
subsystem() {
    "$objdump" -p "$1" | sed -n 's/^Subsystem[[:space:]]*0*\([0-9]*\).*/\1/p'
}
[ "$(subsystem "$dir/brindock.exe")" = 2 ] || fail "brindock.exe is not a GUI-subsystem program"
[ "$(subsystem "$dir/brindock-cli.exe")" = 3 ] || fail "brindock-cli.exe is not a console program"

# What Explorer, Task Manager and the firewall prompt read of each program: its version information
# (UTF-16 strings) and its manifest.
for program in brindock brindock-cli; do
    file=$dir/$program.exe
    wrestool -x --raw --type=16 "$file" >"$work/version.res" 2>/dev/null || fail "$program.exe: wrestool cannot read it"
    [ -s "$work/version.res" ] || fail "$program.exe has no version information"
    # Each string is its key, then its value; the binary words before a key show as stray letters.
    strings=$(iconv -f UTF-16LE -t UTF-8 -c <"$work/version.res" | tr '\0' '\n' | grep -v '^$')
    for pair in "ProductName Brindock" "ProductVersion $version" "FileVersion $version" \
        "OriginalFilename $program.exe" "CompanyName The Brindock Crew" "FileDescription Brindock" \
        "LegalCopyright Copyright (C) 2026 The Brindock Crew"; do
        key=${pair%% *} value=${pair#* }
        grep -A1 "$key\$" <<<"$strings" | tail -n 1 | grep -qF -- "$value" ||
            fail "$program.exe: version information has no $key \"$value\": $(tr '\n' '|' <<<"$strings")"
    done
    manifest=$(wrestool -x --raw --type=24 --name=1 "$file" 2>/dev/null)
    [ -n "$manifest" ] || fail "$program.exe has no application manifest"
    for needed in 'level="asInvoker"' '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}' '>PerMonitorV2' '>true/pm<'; do
        grep -qF -- "$needed" <<<"$manifest" || fail "$program.exe: the manifest lacks $needed"
    done
    echo "$program.exe: version information $(grep -A1 'FileVersion$' <<<"$strings" | tail -n 1), manifest asInvoker, per-monitor DPI aware"
done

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

# The console twin's help names it and no manual page, which Windows does not have.
wine "$dir/brindock-cli.exe" --help </dev/null >"$work/help.out" 2>&1 || fail "brindock-cli.exe --help failed"
help=$(tr -d '\r' <"$work/help.out")
grep -q '^Usage: brindock-cli.exe \[--headless\]' <<<"$help" || fail "brindock-cli.exe --help: $(head -n 2 <<<"$help")"
! grep -qE 'brindock\(1\)|man brindock' <<<"$help" || fail "brindock-cli.exe --help names a manual page"
echo "brindock-cli.exe --help: $(head -n 1 <<<"$help")"

# Headless from a console, started as a player starts it (no font folder set for Qt): the offscreen
# platform plugin from the zip, commands read, status told, and no warning. Qt's warnings reach
# stderr only when a console window is attached, as in a real console; told to here, as Wine has none.
printf 'status\nquit\n' >"$work/commands.txt"
env -u WINEQT_QPA_FONTDIR WINEQT_FORCE_STDERR_LOGGING=1 timeout 60 wine "$dir/brindock-cli.exe" --headless --server 203.0.113.7 <"$work/commands.txt" \
    >"$work/headless.out" 2>"$work/headless.err" || fail "brindock-cli.exe --headless failed: $(cat "$work/headless.err")"
grep -q '^ipbox: 203.0.113.7' <(tr -d '\r' <"$work/headless.out") ||
    fail "brindock-cli.exe --headless gave no status: $(cat "$work/headless.out" "$work/headless.err")"
[ ! -s "$work/headless.err" ] || fail "brindock-cli.exe --headless warns: $(cat "$work/headless.err")"
echo "brindock-cli.exe --headless: $(grep -c . "$work/headless.out") lines, status told, ended by quit, nothing on stderr"

# The window, as a double-click opens it: the windows platform plugin from the zip, on the X
# display this test runs on (Wine's desktop process takes the display of the first program).
[ -n "${DISPLAY:-}" ] || fail "no X display (run this under xvfb-run)"
unset WINEQT_QPA_PLATFORM
# window_size: starts brindock.exe, prints the size of its main window once it shows (Qt's helper
# windows are 1x1) and ends it.
window_size() {
    wine "$dir/brindock.exe" </dev/null >"$work/gui.out" 2>&1 &
    local pid=$! window=
    for _ in $(seq 1 120); do
        window=$(xwininfo -root -tree 2>/dev/null | grep -E '"Brindock 0\.5b": .* [0-9]{3,}x[0-9]{3,}\+') && break
        sleep 0.5
    done
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null || true
    [ -n "$window" ] || { cat "$work/gui.out"; fail "no Brindock window within 60 s"; }
    echo "window shown: $(head -n 1 <<<"$window" | sed 's/^ *//')" >&2
    grep -oE ' [0-9]+x[0-9]+\+' <<<"$window" | head -n 1 | tr -d ' +'
}
size=$(window_size)
[ "$size" = 399x461 ] || fail "at 96 dots per inch the window is $size, not 399x461"
# At 144 dots per inch (150 %) the per-monitor DPI-aware program lays out the whole fixed window
# one and a half times as large, as the layout's rule of scaling to the screen's text size asks.
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f </dev/null >/dev/null 2>&1 ||
    fail "cannot set Wine's dots per inch"
size=$(window_size)
[ "$size" = 599x692 ] || fail "at 144 dots per inch the window is $size, not 599x692"
echo "PASS"
