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

# expect_notices <folder>: the folder of the program (unpacked or installed) carries Brindock's
# licence and the notices of everything else in it: NOTICES.txt names every DLL there, and every
# licence text that NOTICES.txt points to is there, with the texts the libraries' licences ask for.
expect_notices() {
    local dir=$1 notices dll file
    [ -f "$dir/LICENSE.txt" ] || fail "no LICENSE.txt in $dir"
    cmp -s <(tr -d '\r' <"$dir/LICENSE.txt") /usr/share/common-licenses/GPL-3 ||
        fail "LICENSE.txt is not the GNU GPL version 3"
    [ -f "$dir/NOTICES.txt" ] || fail "no NOTICES.txt in $dir"
    notices=$(tr -d '\r' <"$dir/NOTICES.txt")
    while read -r dll; do
        grep -qF -- "$dll" <<<"$notices" || fail "NOTICES.txt does not name $dll"
    done < <(cd "$dir" && find . -type f -iname '*.dll' | sed 's|^\./||' | LC_ALL=C sort)
    while read -r file; do
        [ -s "$dir/$file" ] || fail "NOTICES.txt points to $file, which is not there"
    done < <(grep -oE 'licenses/[A-Za-z0-9_./+-]+\.txt' <<<"$notices" | sort -u)
    local qt_debian
    qt_debian=$(dpkg-query -W -f='${Version}' qt6-base-dev)
    for text in "Qt 6.4.2" "qt6-base $qt_debian" "scripts/windows.sh" "LGPL-3.0-only" "FreeType" \
        "HarfBuzz" "LibPNG" "PCRE2" "zlib" "LibJPEG" "Independent JPEG Group" "mingw-w64" \
        "libwinpthread-1.dll" "GCC Runtime Library" "GPL-3.0-or-later" "miniupnpc 2." "BSD-3-clause" \
        "ngtcp2 0.12" "GnuTLS 3.7" "LGPL-2.1-or-later" "Nettle 3.8" "GMP 6.2" "LGPL-3+" "libmosquitto 2.0" \
        "EPL-2.0 or EDL-1.0" "libsodium 1.0" "ISC" "Relinking with changed libraries"; do
        grep -qiF -- "$text" <<<"$notices" || fail "NOTICES.txt does not say \"$text\""
    done
    cmp -s <(tr -d '\r' <"$dir/licenses/LGPL-3.txt") /usr/share/common-licenses/LGPL-3 ||
        fail "licenses/LGPL-3.txt is not Debian's LGPL 3"
    cmp -s <(tr -d '\r' <"$dir/licenses/LGPL-2.1.txt") /usr/share/common-licenses/LGPL-2.1 ||
        fail "licenses/LGPL-2.1.txt is not Debian's LGPL 2.1"
    grep -q 'GCC RUNTIME LIBRARY EXCEPTION' "$dir/licenses/gcc-runtime/debian-copyright.txt" ||
        fail "the GCC runtime's texts lack the GCC Runtime Library Exception"
    grep -q 'mingw-w64-libraries/winpthreads' "$dir/licenses/mingw-w64/winpthreads.txt" &&
        grep -q 'Permission is hereby granted' "$dir/licenses/mingw-w64/winpthreads.txt" ||
        fail "licenses/mingw-w64/winpthreads.txt lacks libwinpthread's notice"
    # miniupnpc is linked into the programs: its BSD licence asks for its notice beside them.
    grep -q 'Redistributions in binary form must reproduce' "$dir/licenses/miniupnpc/debian-copyright.txt" ||
        fail "licenses/miniupnpc/debian-copyright.txt lacks miniupnpc's notice"
    # So are the link's libraries; the MIT, EPL and ISC texts are in their copyright files.
    local part
    for part in "ngtcp2:Permission is hereby granted" "libmosquitto:Eclipse Public License - v 2.0" \
        "libsodium:Permission to use, copy, modify, and/or distribute" "gnutls:GNU Lesser" \
        "nettle:LGPL-3+" "gmp:LGPL-3+"; do
        grep -qF -- "${part#*:}" "$dir/licenses/${part%%:*}/debian-copyright.txt" ||
            fail "licenses/${part%%:*}/debian-copyright.txt lacks \"${part#*:}\""
    done
    echo "notices: LICENSE.txt, NOTICES.txt naming $(cd "$dir" && find . -type f -iname '*.dll' | wc -l) DLLs," \
        "$(find "$dir/licenses" -type f | wc -l) licence texts"
}
