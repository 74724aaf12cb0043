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

// One easy handle for one transfer, cleaned up with the object. Empty, with why() telling the
// reason, when libcurl cannot be loaded or the handle cannot be made.
class Easy
{
public:
    // `failure` is the reason given when the handle cannot be made.
    explicit Easy(const char *failure);
    ~Easy();
    Easy(const Easy &) = delete;
    Easy &operator=(const Easy &) = delete;

    explicit operator bool() const { return Handle != nullptr; }
    const Api *lib() const { return Lib; }
    CURL *handle() const { return Handle; }
    const char *why() const { return Why; }

private:
    const Api *Lib = nullptr;
    CURL *Handle = nullptr;
    const char *Why = "";
};

} // namespace CurlLib
