#pragma once
// HTTP(S) GET on libcurl with the program's headers, limits and failure rules. Network::get runs
// it on the program's one transfer engine; HttpClient::get is the same request, blocking.

#include "platform/CurlTransfer.h"
#include "platform/TransferFailure.h"

#include "Version.h"

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct HttpLimits {
    long connectTimeoutMs = 5000;
    long totalTimeoutMs = 10000;
    size_t maxBodyBytes = 1024 * 1024;

    bool operator==(const HttpLimits &) const = default;
};

struct HttpResult {
    bool ok = false;           // a 2xx reply whose body arrived whole
    long status = 0;           // 0 when no reply came
    std::string statusText;    // the status line less its protocol word, e.g. "404 Not Found"
    bool hasLocation = false;  // the reply carried a Location header
    std::string location;      // a redirect's target, resolved against the address asked; empty
                               // when none, or when it is longer than 2048 bytes or not
                               // printable ASCII
    std::string body;          // the reply body, byte for byte
    std::string error;         // why it failed: statusText, or the network layer's words
    TransferFailure failure = TransferFailure::None;
    std::string reason;        // why it failed, in words a user understands ("404 Not Found",
                               // "connection refused by 192.0.2.1:80", "no answer within 4 s")
    // The reply's Last-Modified and Date headers read as HTTP dates (UTC); empty when the reply
    // had none or it was not a date.
    std::optional<std::chrono::sys_seconds> lastModified;
    std::optional<std::chrono::sys_seconds> date;
    // The reply's first header saying a cache served it, as it came ("Age: 35", "Via: 1.1
    // varnish", an X-Cache that reads a hit), printable and at most 80 bytes; empty when none did.
    std::string fromCache;
};

// An easy handle that an ended request gave back, with what its options were set for: the next
// request made on it with the same limits sets only what is its own (its address and where its
// reply goes), as libcurl keeps a handle's options from one transfer to the next; any other
// request resets it first (curl_easy_reset).
struct HttpSpare {
    CurlTransfer::Easy easy;
    HttpLimits limits;
    bool watched = false; // set up for a cancel flag (the progress callback)
    unsigned trust = 0;   // the trust seam's CurlTransfer::trustGeneration() then
};

namespace HttpClientDetail {
// "Dorvane/" and the version, as one constant string.
inline constexpr auto UserAgentText = []() {
    constexpr std::string_view name = "Dorvane/";
    constexpr std::string_view version = DorvaneVersion;
    std::array<char, name.size() + version.size() + 1> text{};
    for (size_t i = 0; i < name.size(); ++i)
        text[i] = name[i];
    for (size_t i = 0; i < version.size(); ++i)
        text[name.size() + i] = version[i];
    return text;
}();
} // namespace HttpClientDetail

class HttpClient
{
public:
    static constexpr const char *Accept = "text/html, */*";
    // The program and its version, e.g. "Dorvane/1.2".
    static constexpr const char *UserAgent = HttpClientDetail::UserAgentText.data();

    // An easy handle that an ended request gave back (HttpSpare).
    using Spare = HttpSpare;

    // One GET made ready on an easy handle of its own, with the program's request, options and
    // limits, for whoever runs it (curl_easy_perform, or a multi handle); finish() reads the
    // outcome. The host check below is asked here, before anything is looked up or sent.
    class Request
    {
    public:
        // `cancel`: a flag the transfer watches (libcurl's progress callback), for a runner that
        // cannot stop it otherwise; a multi handle stops a transfer by taking it out instead.
        // `spare`: a handle an earlier request gave back (release()), used instead of a new one.
        Request(const std::string &url, const HttpLimits &limits, const std::atomic<bool> *cancel = nullptr,
                Spare spare = {});
        ~Request();
        Request(const Request &) = delete;
        Request &operator=(const Request &) = delete;

        // The handle to run; null when the request was refused or could not be made (finish()
        // then says why without running anything).
        CURL *handle() const;
        // Whether the handle came with the options of an earlier request like this one, not
        // reset: options set on it from outside (a share, say) are still there.
        bool reused() const;
        // The result of the transfer that libcurl ended with `code`; asked once (a second call
        // gives an empty result).
        HttpResult finish(CURLcode code);
        // The handle, for another request, once its transfer is over and it is out of any multi
        // handle; empty when there is none. The request is spent.
        Spare release();

    private:
        struct State;
        std::unique_ptr<State> S;
    };

    // Prepares libcurl for the whole program (curl_global_init, once). A transfer that finds it
    // not done does it first, on its own thread.
    static void globalInit();
    // The entry's call: prepares libcurl now only where this libcurl cannot prepare itself safely
    // on a transfer's thread. Elsewhere start-up leaves the TLS and SSH set-up (about 2 MB) to
    // the first transfer.
    static void globalInitAtStartIfNeeded();

    // GETs `url` (http or https only; a URL without a scheme is taken as http). Redirects are
    // not followed; only a 2xx reply succeeds. Blocking, on a connection of its own: the program
    // fetches through Network::get instead. The transfer gives up soon after `cancel` is set.
    static HttpResult get(const std::string &url, const HttpLimits &limits = {},
                          const std::atomic<bool> *cancel = nullptr);

    // "http://" in front of a URL that names no scheme.
    static std::string withScheme(const std::string &url);

    // An HTTP date (a header's value, blanks around it allowed) in UTC, or nothing: the form
    // servers send today ("Sun, 06 Nov 1994 08:49:37 GMT") read directly, which every fetch
    // meets twice (Last-Modified and Date), and the older forms by libcurl's curl_getdate.
    static std::optional<std::chrono::sys_seconds> parseDate(std::string_view value);

    // Test seam: trust only the certificates in this PEM file instead of the system's store
    // (empty: the system's store again). Certificates and host names are verified either way.
    // The same seam serves every TLS transfer (CurlTransfer::setTrustedCertificates).
    static void setTrustedCertificates(const std::string &pemFile);

    // Test seam: `allowed` is asked with the host of every fetch before anything is looked up or
    // sent; a host it refuses fails the fetch. Empty: every host may be asked.
    static void setHostCheck(std::function<bool(const std::string &host)> allowed);
};
