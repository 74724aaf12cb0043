// The host-and-port setting against libcurl's own URL parser: every address the program builds
// from an accepted setting (the address-echo page, an FTP server) reaches curl with the host and
// port as given, and nothing else of the address changes.

#include "FuzzCheck.h"

#include "platform/HostPort.h"
#include "presence/WanAddress.h"

#include <curl/curl.h>

#include <arpa/inet.h>

#include <cstring>
#include <memory>

namespace {

struct Parts {
    bool valid = false;
    std::string scheme, host, port, path;
    bool extra = false; // a user, password, query or fragment
};

std::string part(CURLU *url, CURLUPart which)
{
    char *text = nullptr;
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK)
        return {};
    std::string kept(text);
    curl_free(text);
    return kept;
}

bool has(CURLU *url, CURLUPart which)
{
    char *text = nullptr;
    const bool present = curl_url_get(url, which, &text, 0) == CURLUE_OK;
    curl_free(text);
    return present;
}

Parts curlReads(const std::string &address)
{
    Parts parts;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK)
        return parts;
    parts.valid = true;
    parts.scheme = part(url.get(), CURLUPART_SCHEME);
    parts.host = part(url.get(), CURLUPART_HOST);
    parts.port = part(url.get(), CURLUPART_PORT);
    parts.path = part(url.get(), CURLUPART_PATH);
    parts.extra = has(url.get(), CURLUPART_USER) || has(url.get(), CURLUPART_PASSWORD)
        || has(url.get(), CURLUPART_QUERY) || has(url.get(), CURLUPART_FRAGMENT)
        || has(url.get(), CURLUPART_ZONEID);
    return parts;
}

// The same host: a name letter for letter; an IPv6 address as the same 16 bytes (curl writes it
// in its shortest form).
bool sameHost(const std::string &given, const std::string &read)
{
    if (given.size() > 2 && given.front() == '[' && read.size() > 2 && read.front() == '[') {
        unsigned char a[16], b[16];
        const std::string x = given.substr(1, given.size() - 2);
        const std::string y = read.substr(1, read.size() - 2);
        return inet_pton(AF_INET6, x.c_str(), a) == 1 && inet_pton(AF_INET6, y.c_str(), b) == 1
            && std::memcmp(a, b, sizeof a) == 0;
    }
    return given == read;
}

void checkAddress(const std::string &address, const std::string &scheme, const HostPort &setting,
                  int port)
{
    const Parts parts = curlReads(address);
    FUZZ_CHECK(parts.valid);
    FUZZ_CHECK(parts.scheme == scheme);
    FUZZ_CHECK(sameHost(setting.host, parts.host));
    FUZZ_CHECK(parts.port == (port ? std::to_string(port) : std::string()));
    FUZZ_CHECK(parts.path == "/");
    FUZZ_CHECK(!parts.extra);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 300)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);

    const auto bare = HostPort::parse(text, false);
    const auto setting = HostPort::parse(text);
    FUZZ_CHECK(!bare || (setting && bare->port == 0 && bare->host == setting->host));
    const std::string echoPage = WanAddress::rootUrl(text);
    FUZZ_CHECK(echoPage.empty() == !setting);
    if (!setting)
        return 0;
    FUZZ_CHECK(setting->port >= 0 && setting->port <= 65535);

    // What the setting stands for reads back the same.
    const auto again = HostPort::parse(setting->authority());
    FUZZ_CHECK(again && again->host == setting->host && again->port == setting->port);

    checkAddress(echoPage, "http", *setting, setting->port);
    checkAddress("ftp://" + setting->authority(21) + "/", "ftp", *setting, setting->port ? setting->port : 21);
    return 0;
}
