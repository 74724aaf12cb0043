#!/usr/bin/env bash
# Builds Dorvane for 64-bit Windows on this Debian machine, and with `test` runs its tests under
# Wine:
#
#   bash tools/windows.sh            the program, build-windows/dist/Dorvane-VERSION-win64.zip and
#                                    build-windows/dist/Dorvane-VERSION-setup.exe
#   bash tools/windows.sh test ...   the same, then its tests under Wine (options go to ctest)
#   bash tools/windows.sh prefix     only the prefix below; prints its folder
#
# 1. Installs the cross tools from Debian (MinGW-w64, Wine, NSIS, ...; uses sudo when not root),
#    with a deb-src entry for bookworm main when the machine has none.
# 2. Builds Qt and the libraries (OpenSSL, libssh2, libcurl, libsodium, miniupnpc, libnatpmp,
#    QtKeychain) from Debian's source packages into a prefix outside the clone (the recipe is
#    tools/windows/prefix.sh): $DORVANE_WINDOWS_CACHE/prefix-KEY, where the cache is
#    /var/cache/dorvane-windows as root and ~/.cache/dorvane-windows otherwise, and KEY a hash of
#    the recipe, the toolchain file and the source packages' versions. A prefix with the same key
#    is reused; `rm -rf` the cache folder to clear it (the source packages are kept there too).
# 3. Builds Dorvane with its tests in build-windows/ (cmake/mingw-w64.cmake), and makes the zip
#    and the installer (tools/windows/package.sh).
# 4. With `test`: runs the tests under Wine (64-bit, a prefix of its own in build-windows/wine;
#    `rm -rf build-windows/wine` clears it).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
mode="${1:-build}"
[ $# -gt 0 ] && shift
case "$mode" in build | test | prefix) ;; *) sed -n '2,9p' "$0" >&2; exit 2 ;; esac
jobs="${DORVANE_WINDOWS_JOBS:-$(nproc)}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

# 1. The tools.
packages=(g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 fonts-wine nsis xvfb xdotool imagemagick
          autoconf automake libtool ninja-build perl cmake dpkg-dev zip unzip qt6-base-dev
          qt6-base-dev-tools fonts-dejavu-core ca-certificates python3)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
sources_entry=/etc/apt/sources.list.d/dorvane-windows-src.sources
have_src() { grep -rqs '^\(Types:.*deb-src\|deb-src \)' /etc/apt/sources.list /etc/apt/sources.list.d/; }
if ! have_src; then
    echo "Adding $sources_entry (Debian's source packages, bookworm main)"
    printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        | $sudo tee "$sources_entry" >/dev/null
    $sudo apt-get update
fi
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

# 2. The prefix.
if [ "$(id -u)" -eq 0 ]; then
    cache="${DORVANE_WINDOWS_CACHE:-/var/cache/dorvane-windows}"
else
    cache="${DORVANE_WINDOWS_CACHE:-$HOME/.cache/dorvane-windows}"
fi
mkdir -p "$cache/sources"
source_packages=(openssl libssh2 curl libsodium miniupnpc libnatpmp qt6-base qtkeychain)
source_version() {
    apt-cache showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -n1
}
[ -n "$(source_version qt6-base)" ] || $sudo apt-get update
versions=""
for p in "${source_packages[@]}"; do
    v="$(source_version "$p")"
    [ -n "$v" ] || { echo "no source package $p: is the deb-src entry there?" >&2; exit 1; }
    versions+="$p=$v"$'\n'
done
key="$( { cat "$root/tools/windows/prefix.sh" "$root/cmake/mingw-w64.cmake"; printf '%s' "$versions"; } \
        | sha256sum | cut -c1-16)"
prefix="$cache/prefix-$key"
(
    flock 9
    if [ ! -e "$prefix/.complete" ]; then
        for pv in $versions; do
            p="${pv%%=*}" v="${pv#*=}"
            upstream="${v#*:}"
            if [ ! -e "$cache/sources/${p}_${upstream}.dsc" ]; then
                (cd "$cache/sources" && apt-get source --download-only -q "$p=$v")
            fi
        done
        # Scratch folders of builds that did not end.
        rm -rf "$cache"/work-*
        echo "Building the Windows prefix $prefix (recipe tools/windows/prefix.sh, $jobs jobs)"
        start=$(date +%s)
        bash "$root/tools/windows/prefix.sh" "$prefix" "$cache/sources" "$cache/work-$key" "$jobs"
        printf '%s' "$versions" >"$prefix/.complete"
        echo "Prefix built in $(($(date +%s) - start)) s"
        # Prefixes of older recipes or sources are of no more use.
        for old in "$cache"/prefix-*; do
            [ "$old" = "$prefix" ] || rm -rf "$old"
        done
    fi
) 9>"$cache/.lock"
if [ "$mode" = prefix ]; then
    echo "$prefix"
    exit 0
fi

# 3. Dorvane, its zip and its installer.
build="$root/build-windows"
# A build configured against another prefix keeps that prefix's pkg-config answers: start afresh.
if [ -f "$build/CMakeCache.txt" ] \
   && ! grep -qx "DORVANE_WINDOWS_PREFIX:[A-Z]*=$prefix" "$build/CMakeCache.txt"; then
    rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
      -DDORVANE_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
      -DDORVANE_BUILD_TESTS=ON -DDORVANE_BUILD_BENCH=OFF
cmake --build "$build" -j "$jobs"
[ "$mode" = test ] || exit 0

# 4. The tests under Wine: CTest runs each Windows test program through build-windows/wine-run.sh
#    (cmake/wine-run.sh.in), in the build's own Wine prefix, build-windows/wine.
status=0
(cd "$build" && ctest --output-on-failure --timeout 600 "$@") || status=1
# The Wine servers kept warm for the tests end with them.
for wine_prefix in "$build"/wine "$build"/wine-*; do
    [ -d "$wine_prefix" ] && { WINEPREFIX="$wine_prefix" wineserver -k 2>/dev/null || true; }
done
# What could not run under Wine, each with its reason, as the test programs said it.
skipped="$(grep -h '^SKIP   :' "$build/Testing/Temporary/LastTest.log" 2>/dev/null | sort -u || true)"
if [ -n "$skipped" ]; then
    echo "Skipped under Wine:"
    printf '%s\n' "$skipped"
fi
exit "$status"
