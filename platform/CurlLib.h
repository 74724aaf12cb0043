#pragma once
// libcurl, loaded when the first transfer starts rather than with the program: libcurl and the
// TLS, Kerberos and LDAP libraries behind it make up a large share of what a start would
// otherwise map and relocate before the window can show. Every HTTP and FTP transfer goes
// through the table below.

#include <curl/curl.h>

namespace CurlLib {

struct Api {
    CURL *(*easy_init)();
    CURLcode (*easy_setopt)(CURL *, CURLoption, ...);
    CURLcode (*easy_perform)(CURL *);
    CURLcode (*easy_getinfo)(CURL *, CURLINFO, ...);
    void (*easy_cleanup)(CURL *);
    const char *(*easy_strerror)(CURLcode);
    curl_slist *(*slist_append)(curl_slist *, const char *);
    void (*slist_free_all)(curl_slist *);
};

// Loads and initialises libcurl once; safe from any thread. Nothing when it cannot be loaded,
// and then loadError() says why.
const Api *api();
const char *loadError();

} // namespace CurlLib
