#include "platform/HttpClient.h"

#include "platform/Pump.h"

#include "platform/CurlLib.h"

#include <cctype>
#include <mutex>

namespace {

struct Transfer {
    HttpResult *result;
    size_t maxBody;
    bool tooLarge = false;
};

size_t onBody(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t n = size * count;
    if (t->result->body.size() + n > t->maxBody) {
        t->tooLarge = true;
        return 0; // aborts the transfer
    }
    t->result->body.append(data, n);
    return n;
}

bool startsWithNoCase(const std::string &text, const char *prefix)
{
    for (size_t i = 0; prefix[i]; ++i) {
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    }
    return true;
}

size_t onHeader(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t n = size * count;
    std::string line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (startsWithNoCase(line, "http/")) {
        // A new status line (after a 100 Continue, say) starts a new reply.
        const auto blank = line.find(' ');
        t->result->statusText = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        t->result->hasLocation = false;
    } else if (startsWithNoCase(line, "location:")) {
        t->result->hasLocation = true;
    }
    return n;
}

// Asked by libcurl at least once a second while a transfer runs: a set flag ends it.
int onProgress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto *cancel = static_cast<const std::atomic<bool> *>(user);
    return cancel && cancel->load() ? 1 : 0;
}

std::mutex trustMutex;
std::string trustedCertificates;

std::string trustedCertificatesFile()
{
    std::lock_guard<std::mutex> lock(trustMutex);
    return trustedCertificates;
}

} // namespace

void HttpClient::setTrustedCertificates(const std::string &pemFile)
{
    std::lock_guard<std::mutex> lock(trustMutex);
    trustedCertificates = pemFile;
}

void HttpClient::globalInit()
{
    CurlLib::api();
}

std::string HttpClient::withScheme(const std::string &url)
{
    const auto colon = url.find("://");
    if (colon != std::string::npos) {
        bool schemeChars = colon > 0;
        for (size_t i = 0; i < colon; ++i) {
            const unsigned char c = url[i];
            if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.'))
                schemeChars = false;
        }
        if (schemeChars)
            return url;
    }
    return "http://" + url;
}

HttpResult HttpClient::get(const std::string &url, const HttpLimits &limits,
                           const std::atomic<bool> *cancel)
{
    HttpResult result;
    const CurlLib::Easy easy("cannot start an HTTP request");
    if (!easy) {
        result.error = easy.why();
        return result;
    }
    const CurlLib::Api *lib = easy.lib();
    CURL *curl = easy.handle();
    Transfer transfer{&result, limits.maxBodyBytes};
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    const std::string target = withScheme(url);
    curl_slist *headers = nullptr;
    headers = lib->slist_append(headers, (std::string("Accept: ") + Accept).c_str());

    lib->easy_setopt(curl, CURLOPT_URL, target.c_str());
    lib->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    lib->easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    lib->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    lib->easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    lib->easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    lib->easy_setopt(curl, CURLOPT_USERAGENT, UserAgent);
    lib->easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, limits.connectTimeoutMs);
    lib->easy_setopt(curl, CURLOPT_TIMEOUT_MS, limits.totalTimeoutMs);
    lib->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    lib->easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    lib->easy_setopt(curl, CURLOPT_PROXY, ""); // no proxy, whatever the environment says
    lib->easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBodyBytes));
    lib->easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    lib->easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    lib->easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    lib->easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    lib->easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    if (cancel) {
        lib->easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        lib->easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
        lib->easy_setopt(curl, CURLOPT_XFERINFODATA, cancel);
    }
    lib->easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    lib->easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string caFile = trustedCertificatesFile();
    if (!caFile.empty())
        lib->easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());

    const CURLcode code = lib->easy_perform(curl);
    lib->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    lib->slist_free_all(headers);

    if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        result.error = "reply larger than " + std::to_string(limits.maxBodyBytes) + " bytes";
        result.body.clear();
    } else if (code != CURLE_OK) {
        result.error = errorBuffer[0] ? errorBuffer : lib->easy_strerror(code);
        result.body.clear();
    } else if (result.status < 200 || result.status > 299) {
        result.error = result.statusText;
        result.body.clear();
    } else {
        result.ok = true;
    }
    return result;
}

HttpResult HttpClient::fetch(const std::string &url, const HttpLimits &limits)
{
    auto result = Pump::run<HttpResult>([url, limits]() { return get(url, limits); });
    if (result)
        return *result;
    HttpResult abandoned;
    abandoned.error = "the program is ending";
    return abandoned;
}
