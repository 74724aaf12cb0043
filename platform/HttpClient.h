#pragma once
// HTTP(S) GET with the program's headers, limits and failure rules: what a fetch is given
// (HttpLimits) and what it gives back (HttpResult), the program's HTTP identity, the date reader
// and the test seams. Network::get runs each fetch on the program's one transfer engine
// (platform/HttpRequest, inside platform/ only, sets it up on libcurl).

#include "platform/TransferFailure.h"

#include "Version.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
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

    // Prepares libcurl for the whole program (curl_global_init, once). A transfer that finds it
    // not done does it first, on its own thread.
    static void globalInit();
    // The entry's call: prepares libcurl now only where this libcurl cannot prepare itself safely
    // on a transfer's thread. Elsewhere start-up leaves the TLS and SSH set-up (about 2 MB) to
    // the first transfer.
    static void globalInitAtStartIfNeeded();

    // "http://" in front of a URL that names no scheme.
    static std::string withScheme(const std::string &url);

    // An HTTP date (a header's value, blanks around it allowed) in UTC, or nothing: the form
    // servers send today ("Sun, 06 Nov 1994 08:49:37 GMT") read directly, which every fetch
    // meets twice (Last-Modified and Date), and the older forms by libcurl's curl_getdate.
    static std::optional<std::chrono::sys_seconds> parseDate(std::string_view value);
    // The form servers send today alone, exactly ("Sun, 06 Nov 1994 08:49:37 GMT", RFC 9110's
    // IMF-fixdate, no blanks around it); nothing for any other text. Where it reads a date,
    // curl_getdate reads the same.
    static std::optional<std::chrono::sys_seconds> parseFixdate(std::string_view text);

    // Test seam: trust only the certificates in this PEM file instead of the system's store
    // (empty: the system's store again). Certificates and host names are verified either way.
    // The same seam serves every TLS transfer, the uploads' too.
    static void setTrustedCertificates(const std::string &pemFile);

    // Test seam: `allowed` is asked with the host of every fetch before anything is looked up or
    // sent; a host it refuses fails the fetch. Empty: every host may be asked.
    static void setHostCheck(std::function<bool(const std::string &host)> allowed);
};
