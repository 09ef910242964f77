#!/bin/sh
# Runs a Windows test program under Wine in a scratch prefix of its own, removed afterwards.
# Exit 77 (skipped) where Wine is missing.
exe=$1
if ! command -v wine >/dev/null 2>&1 || ! command -v wineserver >/dev/null 2>&1; then
    echo "skipped: wine is not installed (scripts/setup.sh installs wine and wine64)"
    exit 77
fi
base=$(mktemp -d "${TMPDIR:-/tmp}/brindock-wine-XXXXXX") || exit 1
WINEPREFIX=$base/pfx
WINEDEBUG=-all
export WINEPREFIX WINEDEBUG
# Wine's helper processes keep the first call's output open: files, never a pipe.
wine "$exe" </dev/null >"$base/out.txt" 2>"$base/err.txt"
status=$?
cat "$base/out.txt"
[ "$status" -eq 0 ] || cat "$base/err.txt" >&2
wineserver -k >/dev/null 2>&1
wineserver -w >/dev/null 2>&1
rm -rf "$base"
exit "$status"
