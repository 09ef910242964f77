#!/usr/bin/env bash
# Builds Brindock for 64-bit Windows on Debian and packs it as a portable zip and an installer:
#   build-windows/brindock-<version>-win64.zip
#   build-windows/brindock-<version>-win64-setup.exe
# Sets up what is missing first: the Debian packages, and Qt for Windows, which Debian does not ship.
# Qt is cross-built once from Debian's own source package of the installed host Qt (same version, so
# the host's moc, rcc and uic serve the cross build) into a cache folder outside the repo, keyed by the
# Qt version and the build options, and reused while it exists; so are miniupnpc and the link's
# libraries (gmp, nettle, GnuTLS, ngtcp2, libmosquitto, libsodium), from Debian's source packages of
# the installed -dev packages, linked into the programs statically.
#
#   scripts/windows.sh            Qt (if not cached), the program, the zip and the installer
#   scripts/windows.sh --qt-only  only Qt for Windows; prints its prefix
#   scripts/windows.sh --screenshot [DIR]  the windows as drawn under Wine, to PNG files
#
# Environment: BRINDOCK_CACHE_DIR (default ~/.cache/brindock), BRINDOCK_QT_JOBS (parallel jobs for
# the Qt build, default: the core count, at most 8), BRINDOCK_JOBS (for the program build and the
# link's libraries).
# Sourced by test.sh for its functions; runs only when executed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

# Packages to cross-build for Windows: the posix thread variant of mingw-w64 (std::thread), dpkg-dev
# to unpack Debian's Qt, miniupnpc and link library sources (the -dev packages name the versions),
# autoconf, automake and libtool to make gmp's and libsodium's configure again, pkg-config for
# GnuTLS's and ngtcp2's builds, zip and nsis for the zip and the installer; Wine runs the result;
# python3 writes the licence notices.
BRINDOCK_WINDOWS_PACKAGES=(cmake ninja-build g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
    binutils-mingw-w64-x86-64 qt6-base-dev qt6-base-dev-tools libminiupnpc-dev dpkg-dev zip unzip nsis wine
    wine64 python3 autoconf automake libtool pkg-config libgmp-dev nettle-dev libgnutls28-dev libngtcp2-dev
    libngtcp2-crypto-gnutls-dev libmosquitto-dev libsodium-dev)

BRINDOCK_MINGW_TRIPLET=x86_64-w64-mingw32
BRINDOCK_TOOLCHAIN_FILE=$BRINDOCK_ROOT/cmake/mingw-w64-x86_64.cmake
BRINDOCK_WIN_BUILD_DIR=$BRINDOCK_ROOT/build-windows

# What Qt for Windows is built with. The opengl input must be "no" (with only the feature off, dynamic
# OpenGL stays on and the windows platform plugin fails to compile); the Debian tarball has no wintab
# headers, so no tablet events; the bundled third-party libraries, since the sysroot has none of them.
BRINDOCK_QT_OPTIONS=(
    -DCMAKE_BUILD_TYPE=Release
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
    -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF
    -DFEATURE_tabletevent=OFF
    -DFEATURE_dbus=OFF -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF
    -DFEATURE_xml=OFF -DFEATURE_openssl=OFF -DFEATURE_zstd=OFF -DFEATURE_brotli=OFF -DFEATURE_icu=OFF
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF
    -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
    -DFEATURE_system_doubleconversion=OFF
)

# The Debian version of the installed host Qt (e.g. 6.4.2+dfsg-10) and its upstream part (6.4.2).
brindock_host_qt_debian_version() {
    dpkg-query -W -f='${Version}' qt6-base-dev
}
brindock_host_qt_version() {
    local v
    v=$(brindock_host_qt_debian_version)
    v=${v#*:}
    echo "${v%%+*}"
}

# The cache folder of Qt for Windows: its name holds the Qt version and a hash of everything the
# build depends on (options, toolchain, Debian revision), so a change makes a new folder.
brindock_qt_win_prefix() {
    local hash
    hash=$({
        brindock_host_qt_debian_version
        printf '%s\n' "${BRINDOCK_QT_OPTIONS[@]}"
        cat "$BRINDOCK_TOOLCHAIN_FILE"
    } | sha256sum | cut -c1-12)
    echo "$(brindock_cache_dir)/qt6-$(brindock_host_qt_version)-mingw64-$hash"
}

brindock_cache_dir() {
    echo "${BRINDOCK_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/brindock}"
}

# What the licence notices need of Qt's source (its attribution files and the licence texts they
# name), kept in the cache beside Qt for Windows; it depends on Debian's source package alone.
brindock_qt_notices_dir() {
    echo "$(brindock_cache_dir)/qt6-base-$(brindock_host_qt_debian_version)-notices"
}

# brindock_keep_qt_notices <Qt source folder>: keeps the notices of that source. The stamp is
# written last, so that a half copy is never taken for a whole one.
brindock_keep_qt_notices() {
    local dir
    dir=$(brindock_qt_notices_dir)
    rm -rf "$dir"
    python3 "$BRINDOCK_ROOT/scripts/windows-notices.py" keep-qt "$1" "$dir"
    touch "$dir/.brindock-complete"
}

# Makes sure the Qt notices are kept: a Qt for Windows built before they were kept had its source
# deleted, so the source is fetched again for them (46 MB) and unpacked into a scratch folder.
brindock_ensure_qt_notices() {
    [ -f "$(brindock_qt_notices_dir)/.brindock-complete" ] && return 0
    brindock_ensure_deb_src
    local work src status=0
    work=$(mktemp -d "${TMPDIR:-/tmp}/brindock-qt-source.XXXXXX")
    echo "windows: fetching the source of qt6-base $(brindock_host_qt_debian_version) for its notices"
    (cd "$work" && apt-get source -qq "qt6-base=$(brindock_host_qt_debian_version)" >/dev/null) || status=$?
    src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)
    if [ "$status" -eq 0 ] && [ -n "$src" ]; then
        brindock_keep_qt_notices "$src" || status=$?
    else
        echo "windows: apt-get source gave no qt6-base folder" >&2
        status=1
    fi
    rm -rf "$work"
    return "$status"
}

# Adds a deb-src entry beside each Debian deb entry that has none, so apt-get source can fetch the
# host Qt's source. Covers both the deb822 .sources files and one-line sources.list entries.
brindock_ensure_deb_src() {
    local list=/etc/apt/sources.list.d/brindock-debian-src
    if apt-get source --print-uris -qq "qt6-base=$(brindock_host_qt_debian_version)" >/dev/null 2>&1; then
        return 0
    fi
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    local f
    local stanzas=""
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -e "$f" ] || continue
        # Each stanza whose types are "deb" only and whose URIs are Debian's, with the type changed.
        stanzas+=$(awk 'BEGIN { RS = ""; ORS = "\n\n" }
            /(^|\n)Types:[ \t]*deb[ \t]*(\n|$)/ && /(^|\n)URIs:[^\n]*debian/ && !/(^|\n)Enabled:[ \t]*no/ {
                sub(/(^|\n)Types:[ \t]*deb[ \t]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$f")$'\n\n'
    done
    if [ -n "$stanzas" ]; then
        printf '%s\n' "$stanzas" | "${sudo[@]}" tee "$list.sources" >/dev/null
    elif [ -f /etc/apt/sources.list ]; then
        grep -E '^[[:space:]]*deb[[:space:]].*debian' /etc/apt/sources.list |
            sed -E 's/^[[:space:]]*deb[[:space:]]/deb-src /' | "${sudo[@]}" tee "$list.list" >/dev/null
    fi
    echo "windows: added Debian source entries ($list.*) for apt-get source"
    "${sudo[@]}" apt-get update -qq
}

# Builds Qt for Windows into its cache folder unless a complete build is already there. The stamp
# file is written last, so an interrupted build is never taken for a finished one.
brindock_build_qt_windows() {
    local prefix stamp
    prefix=$(brindock_qt_win_prefix)
    stamp=$prefix/.brindock-complete
    if [ -f "$stamp" ]; then
        echo "windows: Qt for Windows from the cache: $prefix"
        return 0
    fi
    brindock_install_packages "${BRINDOCK_WINDOWS_PACKAGES[@]}"
    brindock_ensure_deb_src

    local work=$prefix.work jobs
    jobs=${BRINDOCK_QT_JOBS:-$(nproc)}
    [ "$jobs" -gt 8 ] && [ -z "${BRINDOCK_QT_JOBS:-}" ] && jobs=8
    rm -rf "$prefix" "$work"
    mkdir -p "$prefix" "$work"
    # qt-cmake names the toolchain file by its absolute path: it lives in the prefix, beside Qt.
    cp "$BRINDOCK_TOOLCHAIN_FILE" "$prefix/mingw-w64-x86_64.cmake"

    echo "windows: fetching the source of qt6-base $(brindock_host_qt_debian_version)"
    (cd "$work" && apt-get source -qq "qt6-base=$(brindock_host_qt_debian_version)" >/dev/null)
    local src
    src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)
    [ -n "$src" ] || { echo "windows: apt-get source gave no qt6-base folder" >&2; return 1; }
    brindock_keep_qt_notices "$src"

    local t0 t1 t2 t3
    t0=$(date +%s)
    echo "windows: configuring Qt for Windows ($jobs jobs) into $prefix"
    cmake -S "$src" -B "$work/build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$prefix/mingw-w64-x86_64.cmake" \
        -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        "${BRINDOCK_QT_OPTIONS[@]}" >"$work/configure.log" 2>&1 ||
        { tail -n 40 "$work/configure.log" >&2; return 1; }
    t1=$(date +%s)
    echo "windows: building Qt for Windows (a few minutes on many cores, half an hour on two)"
    # Qt's own headers give about 1,600 harmless -Wattributes warnings: kept in the log only.
    cmake --build "$work/build" --parallel "$jobs" >"$work/build.log" 2>&1 ||
        { tail -n 40 "$work/build.log" >&2; return 1; }
    t2=$(date +%s)
    cmake --install "$work/build" >"$work/install.log" 2>&1 ||
        { tail -n 40 "$work/install.log" >&2; return 1; }
    t3=$(date +%s)
    printf 'configure %ss, build %ss, install %ss, %s jobs on %s cores\n' \
        $((t1 - t0)) $((t2 - t1)) $((t3 - t2)) "$jobs" "$(nproc)" | tee "$prefix/build-times.txt"
    touch "$stamp"
    # The build folder is over 1 GB and never needed again.
    rm -rf "$work"
    echo "windows: Qt for Windows installed: $prefix"
}

# miniupnpc for Windows (UPnP's description and answer parsers), cross-built once from Debian's own
# source package of the installed libminiupnpc-dev (same version as the Linux build) into a cache
# folder keyed by its version and the toolchain, as Qt is. Prints nothing; the prefix is
# brindock_miniupnpc_win_prefix.
brindock_miniupnpc_debian_version() {
    dpkg-query -W -f='${Version}' libminiupnpc-dev
}
brindock_miniupnpc_win_prefix() {
    local cache=${BRINDOCK_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/brindock} hash version
    version=$(brindock_miniupnpc_debian_version)
    hash=$({
        echo "$version"
        cat "$BRINDOCK_TOOLCHAIN_FILE"
    } | sha256sum | cut -c1-12)
    version=${version#*:}
    echo "$cache/miniupnpc-${version%%-*}-mingw64-$hash"
}
brindock_build_miniupnpc_windows() {
    local prefix stamp
    prefix=$(brindock_miniupnpc_win_prefix)
    stamp=$prefix/.brindock-complete
    [ -f "$stamp" ] && return 0
    brindock_install_packages "${BRINDOCK_WINDOWS_PACKAGES[@]}"
    brindock_ensure_deb_src
    local work=$prefix.work version
    # The source package's version, without the binary rebuild's +bN.
    version=$(brindock_miniupnpc_debian_version)
    version=${version%+b*}
    rm -rf "$prefix" "$work"
    mkdir -p "$work"
    echo "windows: building miniupnpc $version for Windows into $prefix"
    (cd "$work" && apt-get source -qq "miniupnpc=$version" >/dev/null 2>&1)
    local src
    src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'miniupnpc-*' | head -n 1)
    [ -n "$src" ] || { echo "windows: apt-get source gave no miniupnpc folder" >&2; return 1; }
    cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$BRINDOCK_TOOLCHAIN_FILE" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DUPNPC_BUILD_STATIC=ON \
        -DUPNPC_BUILD_SHARED=OFF -DUPNPC_BUILD_TESTS=OFF -DUPNPC_BUILD_SAMPLE=OFF >"$work/build.log" 2>&1 &&
        cmake --build "$work/build" >>"$work/build.log" 2>&1 &&
        cmake --install "$work/build" >>"$work/build.log" 2>&1 ||
        { tail -n 40 "$work/build.log" >&2; return 1; }
    touch "$stamp"
    rm -rf "$work"
}

# The link's libraries for Windows, cross-built once from Debian's own source packages of the installed
# -dev packages (the versions the Linux build uses) into one static prefix in the cache, as Qt is:
# gmp, nettle and GnuTLS (the TLS of QUIC), ngtcp2 with its GnuTLS crypto library, libmosquitto (the
# MQTT client: no TLS, no threads) and libsodium. The prefix is brindock_link_win_prefix; its include/
# and lib/ are what src/link/CMakeLists.txt reads as BRINDOCK_LINK_DEPS_DIR.
#
# Each entry: the -dev package that names the version, then the source package.
BRINDOCK_LINK_LIBRARIES=(libgmp-dev:gmp nettle-dev:nettle libgnutls28-dev:gnutls28
    libngtcp2-crypto-gnutls-dev:ngtcp2 libmosquitto-dev:mosquitto libsodium-dev:libsodium)
# What the prefix must hold, as each build names it (src/link/CMakeLists.txt links them).
BRINDOCK_LINK_WIN_ARCHIVES=(libngtcp2_crypto_gnutls_static.a libngtcp2_static.a libgnutls.a libhogweed.a
    libnettle.a libgmp.a libmosquitto_static.a libsodium.a)
# Static libraries only, for the toolchain's host. gmp's generic x86-64 code (no build-CPU tuning).
BRINDOCK_AUTOTOOLS_WIN_OPTIONS=(--host=x86_64-w64-mingw32 --enable-static --disable-shared)
BRINDOCK_NETTLE_WIN_OPTIONS=(--enable-mini-gmp=no --disable-documentation --disable-openssl)
# GnuTLS with its own copies of libtasn1 and libunistring, and nothing the link does not use.
BRINDOCK_GNUTLS_WIN_OPTIONS=(--with-included-libtasn1 --with-included-unistring --without-p11-kit
    --without-idn --without-tpm --without-tpm2 --without-zlib --without-brotli --without-zstd
    --disable-tools --disable-doc --disable-tests --disable-cxx --disable-nls --disable-libdane)
BRINDOCK_NGTCP2_WIN_OPTIONS=(-DENABLE_SHARED_LIB=OFF -DENABLE_STATIC_LIB=ON -DENABLE_GNUTLS=ON
    -DENABLE_OPENSSL=OFF -DENABLE_BORINGSSL=OFF -DENABLE_PICOTLS=OFF -DENABLE_WOLFSSL=OFF -DBUILD_TESTING=OFF)
BRINDOCK_MOSQUITTO_WIN_OPTIONS=(-DWITH_TLS=OFF -DWITH_THREADING=OFF -DWITH_STATIC_LIBRARIES=ON
    -DWITH_BROKER=OFF -DWITH_CLIENTS=OFF -DWITH_APPS=OFF -DWITH_PLUGINS=OFF -DWITH_CJSON=OFF
    -DWITH_LIB_CPP=OFF -DDOCUMENTATION=OFF -DWITH_SOCKS=OFF -DWITH_SRV=OFF -DWITH_UNIX_SOCKETS=OFF)

# brindock_link_source_version <-dev package>: the version of the source package it was built from.
brindock_link_source_version() {
    dpkg-query -W -f='${source:Version}' "$1"
}
# The cache folder: its name holds each library's upstream version, and a hash of the Debian
# versions, the options, the toolchain and the recipe, so a change of any makes a new folder.
brindock_link_win_prefix() {
    local entry name=link hash version
    for entry in "${BRINDOCK_LINK_LIBRARIES[@]}"; do
        version=$(brindock_link_source_version "${entry%%:*}")
        version=${version#*:}
        name+=-${entry#*:}-${version%%[-+]*}
    done
    hash=$({
        for entry in "${BRINDOCK_LINK_LIBRARIES[@]}"; do
            brindock_link_source_version "${entry%%:*}"
        done
        printf '%s\n' "${BRINDOCK_AUTOTOOLS_WIN_OPTIONS[@]}" "${BRINDOCK_NETTLE_WIN_OPTIONS[@]}" \
            "${BRINDOCK_GNUTLS_WIN_OPTIONS[@]}" "${BRINDOCK_NGTCP2_WIN_OPTIONS[@]}" \
            "${BRINDOCK_MOSQUITTO_WIN_OPTIONS[@]}"
        cat "$BRINDOCK_TOOLCHAIN_FILE"
        declare -f brindock_build_link_library_windows
    } | sha256sum | cut -c1-12)
    echo "$(brindock_cache_dir)/$name-mingw64-$hash"
}

# brindock_build_link_library_windows <source package> <source folder> <prefix> <jobs>: configures,
# builds and installs one library into the prefix, which holds those built before it. Every step is
# chained: the caller tests the status, and set -e does not act inside a tested function.
brindock_build_link_library_windows() {
    local source=$1 src=$2 prefix=$3 jobs=$4
    local cc=$BRINDOCK_MINGW_TRIPLET-gcc-posix
    # Only the prefix's own .pc files: the build machine's would name Linux libraries.
    local autotools=(env CC="$cc" CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib"
        PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH=
        ./configure --prefix="$prefix" "${BRINDOCK_AUTOTOOLS_WIN_OPTIONS[@]}")
    local cmake=(cmake -S "$src" -B "$src/build-win" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$BRINDOCK_TOOLCHAIN_FILE"
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix")
    local header=$prefix/include/gnutls/gnutls.h
    cd "$src" || return
    case $source in
        # Debian's patches change gmp's configure.ac alone: configure is made again from it.
        gmp) autoreconf -fi && "${autotools[@]}" && make -j"$jobs" && make install ;;
        nettle) "${autotools[@]}" "${BRINDOCK_NETTLE_WIN_OPTIONS[@]}" && make -j"$jobs" && make install ;;
        # gnutls.h marks its variables (gnutls_free, gnutls_malloc, ...) as imported from a DLL on
        # Windows; this static prefix has none, so the mark is taken out of the installed header.
        gnutls28)
            "${autotools[@]}" "${BRINDOCK_GNUTLS_WIN_OPTIONS[@]}" && make -j"$jobs" && make install &&
                grep -q '^# define _SYM_EXPORT __declspec(dllimport)$' "$header" &&
                sed -i 's/^# define _SYM_EXPORT __declspec(dllimport)$/# define _SYM_EXPORT/' "$header"
            ;;
        libsodium) ./autogen.sh -s && "${autotools[@]}" && make -j"$jobs" && make install ;;
        # The toolchain finds libraries in the mingw sysroot only: GnuTLS is named, its version comes
        # from the prefix's gnutls.pc.
        ngtcp2)
            PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH='' "${cmake[@]}" \
                -DGNUTLS_INCLUDE_DIR="$prefix/include" -DGNUTLS_LIBRARY="$prefix/lib/libgnutls.a" \
                "${BRINDOCK_NGTCP2_WIN_OPTIONS[@]}" &&
                cmake --build build-win --parallel "$jobs" && cmake --install build-win
            ;;
        mosquitto)
            "${cmake[@]}" "${BRINDOCK_MOSQUITTO_WIN_OPTIONS[@]}" && cmake --build build-win --parallel "$jobs" &&
                cmake --install build-win
            ;;
        *) echo "windows: no recipe for $source" >&2; return 1 ;;
    esac
}

# Builds the link's libraries for Windows into their cache folder unless a complete build is there.
# The stamp is written last, so that a half build is never taken for a whole one. Jobs:
# BRINDOCK_JOBS, else the core count, at most 8.
brindock_build_link_libraries_windows() {
    local prefix stamp
    prefix=$(brindock_link_win_prefix)
    stamp=$prefix/.brindock-complete
    [ -f "$stamp" ] && return 0
    brindock_install_packages "${BRINDOCK_WINDOWS_PACKAGES[@]}"
    brindock_ensure_deb_src
    local work=$prefix.work jobs entry package source version src t0 t times=()
    jobs=${BRINDOCK_JOBS:-$(nproc)}
    [ "$jobs" -gt 8 ] && [ -z "${BRINDOCK_JOBS:-}" ] && jobs=8
    rm -rf "$prefix" "$work"
    mkdir -p "$prefix" "$work"
    for entry in "${BRINDOCK_LINK_LIBRARIES[@]}"; do
        package=${entry%%:*}
        source=${entry#*:}
        version=$(brindock_link_source_version "$package")
        echo "windows: building $source $version for Windows ($jobs jobs) into $prefix"
        (cd "$work" && apt-get source -qq "$source=$version" >/dev/null 2>&1) ||
            { echo "windows: apt-get source $source=$version failed" >&2; return 1; }
        src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name "$source-*" | head -n 1)
        [ -n "$src" ] || { echo "windows: apt-get source gave no $source folder" >&2; return 1; }
        t0=$(date +%s)
        (brindock_build_link_library_windows "$source" "$src" "$prefix" "$jobs") >"$work/$source.log" 2>&1 ||
            { tail -n 40 "$work/$source.log" >&2; echo "windows: $source failed, log: $work/$source.log" >&2; return 1; }
        t=$(($(date +%s) - t0))
        times+=("$source $version: ${t}s")
        rm -rf "$src"
    done
    # A library a build left out quietly (ngtcp2 without GnuTLS only warns) fails here, not at the
    # program's link.
    local archive
    for archive in "${BRINDOCK_LINK_WIN_ARCHIVES[@]}"; do
        [ -f "$prefix/lib/$archive" ] || { echo "windows: the build made no $prefix/lib/$archive" >&2; return 1; }
    done
    printf '%s\n' "${times[@]}" "$jobs jobs on $(nproc) cores" | tee "$prefix/build-times.txt"
    touch "$stamp"
    rm -rf "$work"
}

# The number of parallel jobs for the program build: BRINDOCK_JOBS, else the build tool's own choice.
brindock_windows_jobs() {
    if [ -n "${BRINDOCK_JOBS:-}" ]; then
        echo "--parallel=$BRINDOCK_JOBS"
    else
        echo "--parallel"
    fi
}

# brindock_build_windows [cmake options...]: configures (once) and builds the Windows program in
# build-windows/ with Qt for Windows (qt-cmake brings Qt's toolchain, which loads ours).
brindock_build_windows() {
    local prefix
    prefix=$(brindock_qt_win_prefix)
    brindock_build_miniupnpc_windows
    brindock_build_link_libraries_windows
    "$prefix/bin/qt-cmake" -S "$BRINDOCK_ROOT" -B "$BRINDOCK_WIN_BUILD_DIR" -G Ninja \
        -DCMAKE_BUILD_TYPE=Release -DBRINDOCK_MINIUPNPC_DIR="$(brindock_miniupnpc_win_prefix)" \
        -DBRINDOCK_LINK_DEPS_DIR="$(brindock_link_win_prefix)" "$@" >/dev/null
    cmake --build "$BRINDOCK_WIN_BUILD_DIR" "$(brindock_windows_jobs)"
}

# The project version, as CMake read it from the project() call.
brindock_windows_version() {
    sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BRINDOCK_WIN_BUILD_DIR/CMakeCache.txt"
}

# The folders of the DLLs that Windows programs built here need, ':'-separated: Qt's, and the mingw
# runtime's (libstdc++ and libgcc_s from gcc's folder, libwinpthread from the sysroot).
brindock_windows_dll_dirs() {
    local gcc_dir winpthread_dir
    gcc_dir=$(dirname "$("$BRINDOCK_MINGW_TRIPLET-g++-posix" -print-file-name=libstdc++-6.dll)")
    winpthread_dir=$(dirname "$("$BRINDOCK_MINGW_TRIPLET-g++-posix" -print-file-name=libwinpthread-1.dll)")
    echo "$(brindock_qt_win_prefix)/bin:$gcc_dir:$winpthread_dir"
}

# The DLLs that the Windows programs and plugins given import, found in Qt's and mingw's folders,
# with the DLLs those import in turn. System DLLs (kernel32, user32, ws2_32, ...) are not found there
# and so are left out.
brindock_windows_dll_closure() {
    local dirs
    IFS=: read -r -a dirs <<<"$(brindock_windows_dll_dirs)"
    local -A seen=()
    local queue=("$@") file dll dir
    while [ "${#queue[@]}" -gt 0 ]; do
        file=${queue[0]}
        queue=("${queue[@]:1}")
        while read -r dll; do
            [ -n "${seen[${dll,,}]:-}" ] && continue
            seen[${dll,,}]=1
            for dir in "${dirs[@]}"; do
                if [ -f "$dir/$dll" ]; then
                    echo "$dir/$dll"
                    queue+=("$dir/$dll")
                    break
                fi
            done
        done < <("$BRINDOCK_MINGW_TRIPLET-objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
    done
}

# Writes build-windows/brindock-<version>-win64.zip: brindock.exe and brindock-cli.exe, the DLLs and
# Qt plugins they need (stripped), README.txt, LICENSE.txt, and NOTICES.txt with licenses/ (the
# notices of every DLL: scripts/windows-notices.py), in one folder of the same name.
brindock_package_windows() {
    local prefix version name stage
    prefix=$(brindock_qt_win_prefix)
    version=$(brindock_windows_version)
    name=brindock-$version-win64
    stage=$BRINDOCK_WIN_BUILD_DIR/package/$name
    rm -rf "$BRINDOCK_WIN_BUILD_DIR/package" "$BRINDOCK_WIN_BUILD_DIR/$name.zip"
    mkdir -p "$stage/platforms" "$stage/styles" "$stage/imageformats"

    # The program, and its console twin for headless use from a console window.
    local programs=(brindock.exe brindock-cli.exe) program
    for program in "${programs[@]}"; do
        cp "$BRINDOCK_WIN_BUILD_DIR/$program" "$stage/"
    done
    # The window (windows), headless mode (offscreen), the native look (modernwindowsstyle in
    # later Qt versions), the About window's JPEG picture.
    cp "$prefix/plugins/platforms/qwindows.dll" "$prefix/plugins/platforms/qoffscreen.dll" "$stage/platforms/"
    cp "$prefix/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
    cp "$prefix/plugins/imageformats/qjpeg.dll" "$stage/imageformats/"
    local dll
    while read -r dll; do
        cp "$dll" "$stage/"
    done < <(brindock_windows_dll_closure "${programs[@]/#/$stage/}" "$stage"/*/*.dll)
    find "$stage" -iname '*.dll' -o -iname '*.exe' | while read -r file; do
        "$BRINDOCK_MINGW_TRIPLET-strip" --strip-unneeded "$file"
    done
    sed "s/@VERSION@/$version/g" "$BRINDOCK_ROOT/packaging/windows/README.txt" | sed 's/$/\r/' >"$stage/README.txt"
    sed 's/$/\r/' "$BRINDOCK_ROOT/LICENSE" >"$stage/LICENSE.txt"
    brindock_ensure_qt_notices
    python3 "$BRINDOCK_ROOT/scripts/windows-notices.py" write "$stage" "$(brindock_qt_notices_dir)" "$prefix" \
        "$(git -C "$BRINDOCK_ROOT" describe --always --dirty 2>/dev/null || echo "$version")"

    # Sorted names and fixed times, so the same build gives the same zip.
    find "$stage" -exec touch -d "@${SOURCE_DATE_EPOCH:-$(git -C "$BRINDOCK_ROOT" log -1 --format=%ct 2>/dev/null || date +%s)}" {} +
    (cd "$BRINDOCK_WIN_BUILD_DIR/package" && find "$name" | LC_ALL=C sort | zip -q -X -9 "../$name.zip" -@)
    echo "windows: wrote $BRINDOCK_WIN_BUILD_DIR/$name.zip ($(du -k "$BRINDOCK_WIN_BUILD_DIR/$name.zip" | cut -f1) KB)"
}

# Packages the Windows build's tests need beyond the build: Xvfb and xwininfo for the window,
# wrestool for the programs' resources.
BRINDOCK_WINDOWS_TEST_PACKAGES=(xvfb x11-utils iproute2 util-linux icoutils)

# brindock_windows_tests [ctest options...]: builds the Windows program with its tests and the zip,
# and runs the tests under Wine. The end-to-end drivers come from the Linux build in build/, which
# must have been built with its tests first.
brindock_windows_tests() {
    brindock_install_packages "${BRINDOCK_WINDOWS_PACKAGES[@]}" "${BRINDOCK_WINDOWS_TEST_PACKAGES[@]}"
    brindock_build_qt_windows
    local t0 t1 t2
    t0=$(date +%s)
    brindock_build_windows -DBUILD_TESTING=ON -DBRINDOCK_WERROR=ON \
        -DBRINDOCK_LINUX_BUILD_DIR="$BRINDOCK_ROOT/build"
    brindock_package_windows
    brindock_windows_installer
    t1=$(date +%s)
    local status=0
    (cd "$BRINDOCK_WIN_BUILD_DIR" && ctest --output-on-failure --parallel "$(nproc)" "$@") || status=$?
    t2=$(date +%s)
    # ctest names the skipped tests but shows no output of theirs: their reasons, and those of the
    # test functions skipped inside a program that ran.
    echo "windows: skipped under Wine, and why:"
    grep -h -E '^(skipped: |SKIP +: )' "$BRINDOCK_WIN_BUILD_DIR/Testing/Temporary/LastTest.log" | sed 's/^/  /' || true
    echo "windows: build and zip $((t1 - t0)) s, tests under Wine $((t2 - t1)) s"
    return "$status"
}

# brindock_windows_screenshot [DIR]: the three windows of the Windows build as Wine draws them (the
# windows platform on Xvfb, Wine's fonts), with the main window as it looks while a game is relayed:
# DIR/main-window.png, help.png, about.png (default build-windows/screenshots).
brindock_windows_screenshot() {
    local out=${1:-$BRINDOCK_WIN_BUILD_DIR/screenshots}
    brindock_install_packages "${BRINDOCK_WINDOWS_TEST_PACKAGES[@]}"
    mkdir -p "$out"
    out=$(cd "$out" && pwd)
    local template=$BRINDOCK_WIN_BUILD_DIR/wine-template
    [ -f "$template/system.reg" ] || "$BRINDOCK_ROOT/tests/support/wine-run.sh" --make-template "$template"
    BRINDOCK_WINE_TEMPLATE=$template BRINDOCK_WINE_DLL_PATH=$(brindock_windows_dll_dirs) \
        "$BRINDOCK_ROOT/tests/support/wine-run.sh" --native \
        xvfb-run -a -s "-screen 0 1024x768x24" env -u WINEQT_QPA_PLATFORM \
        wine "$BRINDOCK_WIN_BUILD_DIR/tools/screenshot/brindock-screenshot.exe" --sample "Z:${out//\//\\}"
}

# Writes build-windows/brindock-<version>-win64-setup.exe, the NSIS installer of the zip's files
# (packaging/windows/brindock.nsi), after brindock_package_windows.
brindock_windows_installer() {
    local version name stage files
    version=$(brindock_windows_version)
    name=brindock-$version-win64
    stage=$BRINDOCK_WIN_BUILD_DIR/package/$name
    files=$BRINDOCK_WIN_BUILD_DIR/package/uninstall-files.nsh
    # What the uninstaller removes: every file of the stage, then its folders, deepest first.
    # ($INSTDIR is NSIS's, not the shell's.)
    # shellcheck disable=SC2016
    {
        local path
        while read -r path; do
            printf '    Delete "$INSTDIR\\%s"\n' "${path//\//\\}"
        done < <(cd "$stage" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
        while read -r path; do
            printf '    RMDir "$INSTDIR\\%s"\n' "${path//\//\\}"
        done < <(cd "$stage" && find . -mindepth 1 -type d | sed 's|^\./||' | LC_ALL=C sort -r)
    } >"$files"
    makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DFILES="$files" \
        -DICON="$BRINDOCK_ROOT/src/mainwin/resources/brindock.ico" \
        -DOUTFILE="$BRINDOCK_WIN_BUILD_DIR/$name-setup.exe" "$BRINDOCK_ROOT/packaging/windows/brindock.nsi"
    echo "windows: wrote $BRINDOCK_WIN_BUILD_DIR/$name-setup.exe ($(du -k "$BRINDOCK_WIN_BUILD_DIR/$name-setup.exe" | cut -f1) KB)"
}

main() {
    local qt_only=0 screenshot=0
    case "${1:-}" in
        --qt-only) qt_only=1 ;;
        --screenshot) screenshot=1 ;;
        "") ;;
        *) echo "usage: $0 [--qt-only | --screenshot [DIR]]" >&2; return 2 ;;
    esac
    brindock_install_packages "${BRINDOCK_WINDOWS_PACKAGES[@]}"
    brindock_build_qt_windows
    if [ "$qt_only" -eq 1 ]; then
        brindock_qt_win_prefix
        return 0
    fi
    brindock_build_windows -DBUILD_TESTING=OFF
    if [ "$screenshot" -eq 1 ]; then
        brindock_windows_screenshot "${2:-}"
        return
    fi
    brindock_package_windows
    brindock_windows_installer
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    main "$@"
fi
