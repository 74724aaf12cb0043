#pragma once
// HTTP(S) GET on libcurl with the program's headers, limits and failure rules. Blocking: call it
// through Pump (or from a worker thread), never straight from a handler.

#include <atomic>
#include <string>

struct HttpLimits {
    long connectTimeoutMs = 5000;
    long totalTimeoutMs = 10000;
    size_t maxBodyBytes = 1024 * 1024;
};

struct HttpResult {
    bool ok = false;           // a 2xx reply whose body arrived whole
    long status = 0;           // 0 when no reply came
    std::string statusText;    // the status line less its protocol word, e.g. "404 Not Found"
    bool hasLocation = false;  // the reply carried a Location header
    std::string body;          // the reply body, byte for byte
    std::string error;         // why it failed: statusText, or the network layer's words
};

class HttpClient
{
public:
    static constexpr const char *Accept = "text/html, */*";
    static constexpr const char *UserAgent = "Mozilla/3.0 (compatible; Indy Library)";

    // Loads and prepares libcurl now; otherwise the first transfer does, so the program's start
    // does not wait for it. Safe from any thread.
    static void globalInit();

    // GETs `url` (http or https only; a URL without a scheme is taken as http). Redirects are
    // not followed; only a 2xx reply succeeds. Blocking: run it through Network. The transfer
    // gives up soon after `cancel` is set.
    static HttpResult get(const std::string &url, const HttpLimits &limits = {},
                          const std::atomic<bool> *cancel = nullptr);

    // Fetches through the message-pump keeper: the window stays live while it waits.
    static HttpResult fetch(const std::string &url, const HttpLimits &limits = {});

    // "http://" in front of a URL that names no scheme.
    static std::string withScheme(const std::string &url);

    // Test seam: trust only the certificates in this PEM file instead of the system's store
    // (empty: the system's store again). Certificates and host names are verified either way.
    static void setTrustedCertificates(const std::string &pemFile);
};
