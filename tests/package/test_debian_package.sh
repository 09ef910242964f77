#!/bin/sh
# Builds the Debian package from a build tree, checks it with lintian, installs it, runs and checks
# what it installed, and removes it again.
#   test_debian_package.sh BUILD_DIR
# As root, and when no brindock package is installed already, it installs with dpkg into this
# system (as CI does) and purges it at the end, also when a check fails. Otherwise it unpacks the
# package into a scratch folder and checks that.
set -eu

build=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/brindock-package.XXXXXX")
installed=no
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# dpkg gives up at once when another dpkg holds its lock: wait for it, up to five minutes.
dpkg_waiting() {
    tries=0
    while :; do
        if dpkg "$@" >"$work/dpkg.out" 2>&1; then
            cat "$work/dpkg.out"
            return 0
        fi
        if ! grep -qi 'lock' "$work/dpkg.out" || [ "$tries" -ge 60 ]; then
            cat "$work/dpkg.out" >&2
            return 1
        fi
        tries=$((tries + 1))
        sleep 5
    done
}

finish() {
    status=$?
    if [ "$installed" = yes ]; then
        dpkg_waiting --purge brindock >/dev/null || echo "could not purge brindock" >&2
    fi
    rm -rf "$work"
    exit "$status"
}
trap finish EXIT
trap 'exit 1' INT TERM HUP

# --- build ---
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.out" 2>&1 ||
    { cat "$work/cpack.out" >&2; exit 1; }
deb=$(ls "$work"/out/brindock_*.deb)
version=$(dpkg-deb -f "$deb" Version)
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes, installed size $(dpkg-deb -f "$deb" Installed-Size) KiB"
dpkg-deb -f "$deb" Depends Recommends Suggests

# --- what it declares ---
depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libc6 libstdc++6; do
    echo "$depends" | grep -q "\\b$library\\b" || fail "Depends does not name $library: $depends"
done
dpkg-deb -f "$deb" Recommends | grep -q '\bwine\b' || fail "Recommends does not name wine"

# --- lintian: no errors or warnings; the rest is printed for the record ---
if command -v lintian >/dev/null; then
    lintian --tag-display-limit 0 -I "$deb" >"$work/lintian.out" 2>&1 || true
    echo "lintian:"
    grep -v 'running with root privileges' "$work/lintian.out" | sed 's/^/  /'
    if grep -q '^[EW]:' "$work/lintian.out"; then fail "lintian reports errors or warnings"; fi

    # Lintian reads the machine-readable copyright format only in a source package: the package's
    # copyright file, checked as the debian/copyright of a source package made for that alone.
    src=$work/source/brindock-$version
    mkdir -p "$src/debian/source"
    dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/brindock/copyright >"$src/debian/copyright"
    echo "3.0 (native)" >"$src/debian/source/format"
    dpkg-deb -f "$deb" Maintainer >"$work/maintainer"
    printf 'brindock (%s) unstable; urgency=medium\n\n  * Release %s.\n\n -- %s  %s\n' \
        "$version" "$version" "$(cat "$work/maintainer")" "$(date -u -R)" >"$src/debian/changelog"
    printf 'Source: brindock\nSection: net\nPriority: optional\nMaintainer: %s\nStandards-Version: 4.6.2\nRules-Requires-Root: no\nBuild-Depends: debhelper-compat (= 13)\n\nPackage: brindock\nArchitecture: any\nDepends: ${misc:Depends}\nDescription: %s\n %s\n' \
        "$(cat "$work/maintainer")" "$(dpkg-deb -f "$deb" Description | head -n 1)" \
        "$(dpkg-deb -f "$deb" Description | sed -n 2p)" >"$src/debian/control"
    printf '#!/usr/bin/make -f\n%%:\n\tdh $@\n' >"$src/debian/rules"
    chmod +x "$src/debian/rules"
    (cd "$work/source" && dpkg-source -b "brindock-$version" >"$work/dpkg-source.out" 2>&1) ||
        fail "dpkg-source: $(cat "$work/dpkg-source.out")"
    lintian --tag-display-limit 0 -I "$work/source/brindock_$version.dsc" >"$work/lintian-copyright.out" 2>&1 || true
    grep '^[EWI]:' "$work/lintian-copyright.out" | grep 'copyright' >"$work/copyright-tags" || true
    echo "lintian on the copyright file: $(wc -l <"$work/copyright-tags") tags"
    sed 's/^/  /' "$work/copyright-tags"
    if grep -q '^[EW]:' "$work/copyright-tags"; then fail "lintian finds fault with the copyright file"; fi
    head -n 1 "$src/debian/copyright" |
        grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
        fail "the copyright file is not in the machine-readable format"
    grep -q '^License: GPL-3+$' "$src/debian/copyright" || fail "the copyright file names no GPL-3+"
else
    fail "lintian is not installed"
fi

expected_files="
usr/bin/brindock
usr/share/applications/brindock.desktop
usr/share/metainfo/org.brindock.brindock.metainfo.xml
usr/share/man/man1/brindock.1.gz
usr/share/doc/brindock/copyright
usr/share/doc/brindock/changelog.gz
usr/share/icons/hicolor/32x32/apps/brindock.png
usr/share/icons/hicolor/48x48/apps/brindock.png
usr/share/icons/hicolor/64x64/apps/brindock.png
usr/share/icons/hicolor/128x128/apps/brindock.png
usr/share/icons/hicolor/256x256/apps/brindock.png"

# --- install ---
if [ "$(id -u)" = 0 ] && ! dpkg-query -W -f='${Status}' brindock 2>/dev/null | grep -q installed; then
    # Only one run at a time may own the system's brindock package.
    lockdir=/run/lock
    [ -d "$lockdir" ] || lockdir=/tmp
    exec 9>"$lockdir/brindock-package-test.lock"
    flock -w 600 9
    echo "installing into this system with dpkg"
    installed=yes
    dpkg_waiting -i "$deb" >/dev/null
    root=
    dpkg-query -W -f='${Status} ${Version}\n' brindock | grep -q "install ok installed $version" ||
        fail "dpkg does not list brindock $version as installed"
    [ "$(command -v brindock)" = /usr/bin/brindock ] || fail "brindock is not on PATH as /usr/bin/brindock"
else
    echo "unpacking into a scratch folder (not root, or a brindock package is installed already)"
    root=$work/root
    dpkg -x "$deb" "$root"
fi

for file in $expected_files; do
    [ -f "$root/$file" ] || fail "not installed: /$file"
done
[ -x "$root/usr/bin/brindock" ] || fail "/usr/bin/brindock is not executable"

# --- the installed program ---
out=$("$root/usr/bin/brindock" --version) || fail "brindock --version failed"
[ "$(echo "$out" | head -n 1)" = "Brindock $version" ] ||
    fail "brindock --version says \"$out\", not \"Brindock $version\" first"
echo "$out" | grep -q 'GPL-3.0-or-later' || fail "brindock --version names no licence: $out"
"$root/usr/bin/brindock" --help >"$work/help.out" || fail "brindock --help failed"
"$build/brindock" --help >"$work/help.built"
cmp -s "$work/help.out" "$work/help.built" || fail "the installed --help differs from the built one's"
grep -q '^Usage: brindock' "$work/help.out" || fail "--help has no usage line"

# --- the desktop entry, the metainfo file and the manual page ---
desktop-file-validate "$root/usr/share/applications/brindock.desktop" >"$work/desktop.out" 2>&1 ||
    fail "desktop-file-validate: $(cat "$work/desktop.out")"
echo "desktop-file-validate: $(cat "$work/desktop.out")"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.brindock.brindock.metainfo.xml" \
    >"$work/appstream.out" 2>&1 || fail "appstreamcli validate: $(cat "$work/appstream.out")"
echo "appstreamcli validate: $(tr '\n' ' ' <"$work/appstream.out")"
LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/brindock.1.gz" \
    >"$work/man.out" 2>"$work/man.err" || fail "man -l of the installed page failed"
[ ! -s "$work/man.err" ] || fail "man -l warns: $(cat "$work/man.err")"
grep -q 'EXIT STATUS' "$work/man.out" || fail "the installed manual page does not render its sections"

# --- remove: nothing of it is left ---
if [ -z "$root" ]; then
    dpkg_waiting --purge brindock >/dev/null
    installed=no
    if dpkg-query -W -f='${Status}' brindock 2>/dev/null | grep -q 'installed'; then
        fail "dpkg still lists brindock after the purge"
    fi
    for file in $(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's#^\./##'); do
        case $file in */) continue ;; esac
        [ ! -e "/$file" ] || fail "left after the purge: /$file"
    done
    [ ! -e /usr/share/doc/brindock ] || fail "left after the purge: /usr/share/doc/brindock"
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "the Debian package builds, installs, runs and goes away cleanly"
