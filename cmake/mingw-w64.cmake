# Cross-building for 64-bit Windows on Debian with MinGW-w64 (posix threads), against the prefix
# that tools/windows.sh builds from Debian's sources (Qt, OpenSSL, libssh2, libcurl, libsodium,
# miniupnpc, libnatpmp, QtKeychain). The prefix is given as -DDORVANE_WINDOWS_PREFIX=... or in
# the environment variable of the same name.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(DORVANE_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${DORVANE_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DORVANE_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${DORVANE_MINGW}-windres)

if(NOT DORVANE_WINDOWS_PREFIX AND DEFINED ENV{DORVANE_WINDOWS_PREFIX})
  set(DORVANE_WINDOWS_PREFIX "$ENV{DORVANE_WINDOWS_PREFIX}")
endif()
# try_compile() projects read this file again: hand them the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DORVANE_WINDOWS_PREFIX)

# Libraries, headers and CMake packages come from the MinGW runtime and the prefix only (never
# from Linux's /usr); programs (moc, rcc, pkg-config) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${DORVANE_MINGW} ${DORVANE_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(DORVANE_WINDOWS_PREFIX)
  list(APPEND CMAKE_PREFIX_PATH ${DORVANE_WINDOWS_PREFIX})
  # pkg-config reads the prefix's .pc files, never Linux's.
  set(ENV{PKG_CONFIG_LIBDIR} "${DORVANE_WINDOWS_PREFIX}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
