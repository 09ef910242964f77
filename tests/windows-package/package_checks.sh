# shellcheck shell=bash
# Shared by the package tests (sourced): how they fail, and what every one of them checks first.

fail() {
    echo "FAIL: $*"
    exit 1
}

# expect_package <file> <what>: the package scripts/windows.sh writes is there, and no DLL folder
# is on Wine's PATH, so the package must carry all it needs.
expect_package() {
    [ -f "$1" ] || fail "no $2 at $1 (scripts/windows.sh writes it)"
    [ -z "${WINEPATH:-}" ] || fail "WINEPATH is set ($WINEPATH): the $2 must run on its own"
}
