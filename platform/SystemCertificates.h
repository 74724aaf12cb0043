#pragma once
// Where a TLS transfer finds the certificate authorities the system trusts. One file per system
// (platform/CMakeLists.txt chooses): on Linux OpenSSL's own store, which libcurl uses unasked
// (SystemCertificates_openssl.cpp); on Windows the system's store, which libcurl on OpenSSL
// reads only when asked (CURLSSLOPT_NATIVE_CA: SystemCertificates_win.cpp). No bundle of
// certificates ships with the program.

#include <curl/curl.h>

namespace SystemCertificates {

// Points a transfer at the system's store.
void use(CURL *curl);

} // namespace SystemCertificates
