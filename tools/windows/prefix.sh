#!/usr/bin/env bash
# The recipe of the Windows prefix: Qt and every library Dorvane links, cross-built for
# x86_64-w64-mingw32 from Debian's source packages. tools/windows.sh runs it when the prefix its
# key names is missing (the key is a hash of this file, the toolchain file and the source
# versions); it is not meant to be run by hand.
#
#   prefix.sh PREFIX SOURCES WORK JOBS
#
# PREFIX is made from nothing; SOURCES holds the downloaded source packages (kept between runs);
# WORK is a scratch folder for the unpacked sources and build trees, removed at the end.
set -euo pipefail
prefix="$1" sources="$2" work="$3" jobs="$4"
root="$(cd "$(dirname "$0")/../.." && pwd)"
toolchain="$root/cmake/mingw-w64.cmake"
host=x86_64-w64-mingw32
export CC="$host-gcc-posix" CXX="$host-g++-posix"

rm -rf "$prefix" "$work"
mkdir -p "$prefix" "$work"

step() { printf '\n== %s (%s)\n' "$1" "$(date +%T)"; }
# Unpacks source package $1 (its .dsc in SOURCES) into WORK and prints its folder.
unpack() {
    local dsc
    dsc="$(ls "$sources/$1"_*.dsc | sort -V | tail -n1)"
    (cd "$work" && dpkg-source --no-check -x "$dsc" "src-$1" >/dev/null)
    echo "$work/src-$1"
}
# A CMake project for Windows, installed into the prefix.
cmake_build() {
    local source="$1" build="$work/build-$(basename "$1")"
    shift
    cmake -S "$source" -B "$build" -G Ninja -Wno-dev \
          -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DDORVANE_WINDOWS_PREFIX="$prefix" \
          -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON "$@"
    cmake --build "$build" -j "$jobs"
    cmake --install "$build"
}

step "OpenSSL"
src="$(unpack openssl)"
(cd "$src" \
    && ./Configure mingw64 --cross-compile-prefix="$host-" --prefix="$prefix" --libdir=lib \
                   shared no-tests CC=gcc-posix CXX=g++-posix >/dev/null \
    && make -j "$jobs" build_sw >/dev/null && make install_sw >/dev/null)

step "libssh2 (on OpenSSL)"
cmake_build "$(unpack libssh2)" -DCRYPTO_BACKEND=OpenSSL -DOPENSSL_ROOT_DIR="$prefix" \
            -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DENABLE_ZLIB_COMPRESSION=OFF

step "libcurl (on OpenSSL, with libssh2)"
# No CA bundle is compiled in: the program names what it trusts.
cmake_build "$(unpack curl)" -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF -DCURL_USE_LIBSSH2=ON \
            -DCURL_USE_LIBSSH=OFF -DOPENSSL_ROOT_DIR="$prefix" -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF \
            -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DCURL_DISABLE_LDAP=ON \
            -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF

step "libsodium"
src="$(unpack libsodium)"
# autoreconf, not autogen.sh (which wants to download config.guess).
(cd "$src" && autoreconf -fi >/dev/null 2>&1 \
    && ./configure --host="$host" --prefix="$prefix" --disable-static --enable-shared >/dev/null \
    && make -j "$jobs" >/dev/null && make install >/dev/null)

step "miniupnpc (static)"
# Static: its DLL exports only what its headers mark, and the program also reads UPnP replies with
# upnpreplyparse.h's functions, which are not marked. The .pc file says so to the compiler and
# names the system libraries it needs.
src="$(unpack miniupnpc)"
cmake_build "$src" -DBUILD_SHARED_LIBS=OFF -DUPNPC_BUILD_SHARED=OFF -DUPNPC_BUILD_STATIC=ON \
            -DUPNPC_BUILD_TESTS=OFF -DUPNPC_BUILD_SAMPLE=OFF
printf 'prefix=%s\nlibdir=${prefix}/lib\nincludedir=${prefix}/include\n\nName: miniupnpc\nDescription: UPnP IGD client (static)\nVersion: %s\nLibs: -L${libdir} -lminiupnpc -lws2_32 -liphlpapi\nCflags: -I${includedir} -DMINIUPNP_STATICLIB\n' \
    "$prefix" "$(cat "$src/VERSION")" >"$prefix/lib/pkgconfig/miniupnpc.pc"

step "libnatpmp"
# It has no cross build: its three C files make one DLL.
src="$(unpack libnatpmp)"
(cd "$src" \
    && "$CC" -O2 -shared -DNATPMP_EXPORTS -DENABLE_STRNATPMPERR -o libnatpmp.dll \
             natpmp.c getgateway.c wingettimeofday.c -Wl,--out-implib,libnatpmp.dll.a -lws2_32 -liphlpapi \
    && install -D -m 644 libnatpmp.dll "$prefix/bin/libnatpmp.dll" \
    && install -D -m 644 libnatpmp.dll.a "$prefix/lib/libnatpmp.dll.a" \
    && install -m 644 natpmp.h declspec.h "$prefix/include/")
# Its headers test WIN32, which the compiler defines only in its GNU modes (not under -std=c++20):
# _WIN32 is defined in all.
sed -i 's/defined(WIN32)/defined(_WIN32)/; s/^#ifdef WIN32$/#ifdef _WIN32/' "$prefix/include/natpmp.h" "$prefix/include/declspec.h"

step "Qt (Core, Gui, Widgets, Network, Test)"
# Debian's +dfsg tarball lacks 3rdparty/wintab (tabletevent off); opengl off needs dynamicgl off;
# the offscreen platform needs freetype. TLS in Qt Network is Windows' own (schannel).
qt_off=(sql dbus opengl dynamicgl vulkan printsupport concurrent xml openssl zstd brotli icu tabletevent
        system_zlib system_pcre2 system_png system_jpeg system_freetype system_harfbuzz
        system_doubleconversion)
features=()
for f in "${qt_off[@]}"; do features+=("-DFEATURE_$f=OFF"); done
cmake_build "$(unpack qt6-base)" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
            -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DFEATURE_pkg_config=OFF \
            -DFEATURE_schannel=ON -DFEATURE_freetype=ON "${features[@]}"

step "QtKeychain (Credential Manager)"
cmake_build "$(unpack qtkeychain)" -DBUILD_WITH_QT6=ON -DBUILD_TRANSLATIONS=OFF \
            -DBUILD_TEST_APPLICATION=OFF -DCMAKE_PREFIX_PATH="$prefix"

step "MinGW runtime"
# The compiler's own DLLs beside the libraries', so that one folder holds every DLL a program
# built against the prefix loads.
gcc_dir="$(dirname "$("$CC" -print-libgcc-file-name)")"
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libssp-0.dll; do
    install -m 644 "$gcc_dir/$dll" "$prefix/bin/"
done
install -m 644 "/usr/$host/lib/libwinpthread-1.dll" "$prefix/bin/"

rm -rf "$work"
