#include "platform/HttpRequest.h"

#include <cctype>
#include <cstdlib>
#include <mutex>

namespace {

// The user pointer of both callbacks. It points at the result in the same State, so the two live
// and die together.
struct Transfer {
    HttpResult *result;
    size_t maxBody;
    // Lets finish() tell a body over the limit from a real write error, as libcurl reports the
    // same code when onBody stops the transfer.
    bool tooLarge = false;
};

size_t onBody(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t n = size * count;
    // Tested before appending, so the body never grows past the limit: with a limit of 1000 and
    // 900 bytes held, a piece of 100 still fits and one of 101 ends the transfer.
    if (t->result->body.size() + n > t->maxBody) {
        t->tooLarge = true;
        return 0; // aborts the transfer
    }
    t->result->body.append(data, n);
    return n;
}

// Whether `text` starts with `prefix` (lower case ASCII), whatever the case of its letters.
bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    // Also keeps text[i] below within range.
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// Whether `text` holds `word` (lower case ASCII), whatever the case of its letters.
bool containsNoCase(std::string_view text, std::string_view word)
{
    for (size_t at = 0; at + word.size() <= text.size(); ++at) {
        if (startsWithNoCase(text.substr(at), word))
            return true;
    }
    return false;
}

// Notes the header by which a reply says a cache served it, the first one only.
void noteCache(HttpResult &result, std::string_view line)
{
    if (result.fromCache.empty())
        result.fromCache = TransferText::printable(std::string(line), 80);
}

size_t onHeader(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.empty())
        return n;
    constexpr std::string_view LastModified = "last-modified:", Date = "date:";
    HttpResult &result = *t->result;
    // Most lines are none of these: one look at the first letter sends them on.
    switch (line.front() | 0x20) {
    case 'h':
        if (startsWithNoCase(line, "http/")) {
            // A new status line (after a 100 Continue, say) starts a new reply.
            const auto blank = line.find(' ');
            result.statusText = blank == std::string_view::npos ? std::string() : std::string(line.substr(blank + 1));
            result.hasLocation = false;
            result.lastModified.reset();
            result.date.reset();
            result.fromCache.clear();
        }
        break;
    case 'l':
        if (startsWithNoCase(line, "location:"))
            result.hasLocation = true;
        else if (startsWithNoCase(line, LastModified))
            result.lastModified = HttpClient::parseDate(line.substr(LastModified.size()));
        break;
    case 'd':
        if (startsWithNoCase(line, Date))
            result.date = HttpClient::parseDate(line.substr(Date.size()));
        break;
    case 'a':
        // Only a cache sends Age.
        if (startsWithNoCase(line, "age:"))
            noteCache(result, line);
        break;
    case 'v':
        // A proxy passed the reply on.
        if (startsWithNoCase(line, "via:"))
            noteCache(result, line);
        break;
    case 'x':
        // "X-Cache: HIT" and its kin ("TCP_HIT from ...", "Hit from cloudfront"); a miss came
        // from the server itself.
        if (startsWithNoCase(line, "x-cache:") && containsNoCase(line.substr(8), "hit"))
            noteCache(result, line);
        break;
    default:
        break;
    }
    return n;
}

// The host and port that `url` names, for the reason of a failure.
std::pair<std::string, long> hostAndPort(const std::string &url)
{
    std::pair<std::string, long> found{std::string(), 0};
    CURLU *parsed = curl_url();
    // Without flags libcurl refuses a URL that has no scheme, so callers pass one that went
    // through withScheme. When parsing fails, the host stays empty and the port 0.
    if (parsed && curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char *part = nullptr;
        if (curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
            found.first = part;
            curl_free(part);
        }
        // The flag fills in the scheme's own port when the URL names none: 80 for http, 443 for
        // https.
        if (curl_url_get(parsed, CURLUPART_PORT, &part, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            found.second = std::atol(part);
            curl_free(part);
        }
    }
    curl_url_cleanup(parsed);
    return found;
}

// Where a redirect points, as libcurl resolves it; empty when that is not a plain address.
std::string redirectTarget(CURL *curl)
{
    char *target = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &target) != CURLE_OK || !target)
        return {};
    // Copied because the string belongs to the handle.
    const std::string text(target);
    if (text.size() > 2048)
        return {};
    for (const unsigned char c : text) {
        // The bytes are read as unsigned, so those from 0x80 up count as above 0x7f and are
        // refused rather than passing as negative numbers.
        if (c <= ' ' || c >= 0x7f)
            return {};
    }
    return text;
}

// Guards the function that hostCheck() returns, which setHostCheck may replace while other threads
// start fetches.
std::mutex seamMutex;

// Made on first use, so a check set while the program's statics are made is never lost.
std::function<bool(const std::string &)> &hostCheck()
{
    static std::function<bool(const std::string &)> check;
    return check;
}

// Whether a fetch of `url` may go out: asks the test seam, when one is set, with the URL's host
// (parsed only then).
bool hostAllowed(const std::string &url)
{
    std::function<bool(const std::string &)> check;
    {
        std::lock_guard<std::mutex> lock(seamMutex);
        // Copied under the lock and called after it is released, so a slow check holds up no other
        // thread and a check may itself call setHostCheck.
        check = hostCheck();
    }
    return !check || check(hostAndPort(url).first);
}

// Drops the part of the body that had arrived, but leaves status, statusText and error for the
// caller. The reason is taken by value since some callers pass result.error, a field of the same
// result.
void fail(HttpResult &result, TransferFailure kind, std::string reason)
{
    result.ok = false;
    result.body.clear();
    result.failure = kind;
    result.reason = std::move(reason);
}

} // namespace

void HttpClient::setTrustedCertificates(const std::string &pemFile)
{
    CurlTransfer::setTrustedCertificates(pemFile);
}

void HttpClient::setHostCheck(std::function<bool(const std::string &)> allowed)
{
    std::lock_guard<std::mutex> lock(seamMutex);
    hostCheck() = std::move(allowed);
}

void HttpClient::globalInit()
{
    CurlTransfer::globalInit();
}

void HttpClient::globalInitAtStartIfNeeded()
{
    if (!CurlTransfer::globalInitThreadSafe())
        CurlTransfer::globalInit();
}

namespace {

// Two digits at `at` as a number, or -1.
int twoDigits(std::string_view text, size_t at)
{
    // The caller makes sure that both positions exist; fixdate does so by testing the length
    // first.
    const char a = text[at], b = text[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9')
        return -1;
    return (a - '0') * 10 + (b - '0');
}

} // namespace

std::optional<std::chrono::sys_seconds> HttpClient::parseFixdate(std::string_view text)
{
    using namespace std::chrono;
    // The names three letters each, one after the other, found by comparing three bytes.
    static constexpr std::string_view Days = "MonTueWedThuFriSatSun";
    static constexpr std::string_view Months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const auto nameIndex = [](std::string_view names, std::string_view name) {
        for (size_t i = 0; i < names.size(); i += 3) {
            if (names[i] == name[0] && names[i + 1] == name[1] && names[i + 2] == name[2])
                return static_cast<int>(i / 3);
        }
        return -1;
    };
    if (text.size() != 29 || text[3] != ',' || text[4] != ' ' || text[7] != ' ' || text[11] != ' '
        || text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT")
        return std::nullopt;
    if (nameIndex(Days, text.substr(0, 3)) < 0)
        return std::nullopt;
    const int month = nameIndex(Months, text.substr(8, 3));
    const int day = twoDigits(text, 5), century = twoDigits(text, 12), years = twoDigits(text, 14);
    const int hours = twoDigits(text, 17), minutes = twoDigits(text, 20), secs = twoDigits(text, 23);
    if (month < 0 || day < 0 || century < 0 || years < 0 || hours < 0 || hours > 23 || minutes < 0
        || minutes > 59 || secs < 0 || secs > 60)
        return std::nullopt;
    // libcurl reads a year below 100 as two digits (0094 is 1994) and none before the Gregorian
    // calendar: such a year is left to it.
    const int fullYear = century * 100 + years;
    if (fullYear < 1583)
        return std::nullopt;
    const year_month_day date{year{fullYear}, std::chrono::month{static_cast<unsigned>(month + 1)},
                              std::chrono::day{static_cast<unsigned>(day)}};
    if (!date.ok())
        return std::nullopt;
    const sys_seconds read = sys_seconds(sys_days(date)) + std::chrono::hours(hours) + std::chrono::minutes(minutes)
        + std::chrono::seconds(secs);
    // The last second of 1969 is the one libcurl gives as the next (its -1 says "no date").
    if (read == sys_seconds(std::chrono::seconds(-1)))
        return std::nullopt;
    return read;
}

std::optional<std::chrono::sys_seconds> HttpClient::parseDate(std::string_view value)
{
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    if (const auto seconds = parseFixdate(value))
        return seconds;
    const time_t seconds = curl_getdate(std::string(value).c_str(), nullptr);
    if (seconds == -1)
        return std::nullopt;
    return std::chrono::sys_seconds(std::chrono::seconds(seconds));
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

struct HttpRequest::State {
    explicit State(const HttpLimits &l) : limits(l), transfer{&result, l.maxBodyBytes} {}
    HttpLimits limits;
    HttpResult result;
    Transfer transfer;
    std::string target;
    CurlTransfer::Easy easy;
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    bool finished = false;
    bool reused = false;
    unsigned trust = 0;
};

namespace {

// The Accept header every request sends; libcurl only reads the list.
curl_slist *acceptHeader()
{
    // Built once and kept until the program ends: libcurl does not copy the list, and spare
    // handles go on pointing to it between requests.
    static const CurlTransfer::List list(curl_slist_append(nullptr, (std::string("Accept: ") + HttpClient::Accept).c_str()));
    return list.get();
}

} // namespace

HttpRequest::HttpRequest(const std::string &url, const HttpLimits &limits, HttpSpare spare)
    : S(std::make_unique<State>(limits))
{
    S->target = HttpClient::withScheme(url);
    if (!hostAllowed(S->target)) {
        S->result.error = "host not allowed here";
        fail(S->result, TransferFailure::Setup, S->result.error);
        return;
    }
    // Read before the certificates are named below: should the seam change meanwhile, the
    // handle is reset next time rather than kept with another generation's certificates.
    S->trust = CurlTransfer::trustGeneration();
    S->reused = spare.easy && spare.limits == limits && spare.trust == S->trust;
    if (S->reused)
        S->easy = std::move(spare.easy);
    else
        S->easy = CurlTransfer::newEasy(std::move(spare.easy));
    if (!S->easy || !acceptHeader()) {
        S->easy.reset();
        S->reused = false;
        S->result.error = "cannot start an HTTP request";
        fail(S->result, TransferFailure::Setup, S->result.error);
        return;
    }
    CURL *curl = S->easy.get();
    // What is this request's own.
    curl_easy_setopt(curl, CURLOPT_URL, S->target.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &S->transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &S->transfer);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, S->errorBuffer);
    if (S->reused)
        return; // the rest as the last request on this handle set it
    CurlTransfer::Options options;
    options.protocols = "http,https";
    options.connectTimeoutMs = limits.connectTimeoutMs;
    options.totalTimeoutMs = limits.totalTimeoutMs;
    options.maxReceived = static_cast<curl_off_t>(limits.maxBodyBytes);
    // The connection stays open for the next fetch from the same server (libcurl keeps it only
    // where the reply was whole and the server did not close it).
    options.keepConnection = true;
    CurlTransfer::setUp(curl, options);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, acceptHeader());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
}

HttpRequest::~HttpRequest() = default;

CURL *HttpRequest::handle() const { return S->easy.get(); }

bool HttpRequest::reused() const { return S->reused; }

HttpSpare HttpRequest::release()
{
    S->finished = true;
    HttpSpare spare;
    spare.easy = std::move(S->easy);
    spare.limits = S->limits;
    spare.trust = S->trust;
    return spare;
}

HttpResult HttpRequest::finish(CURLcode code)
{
    HttpResult &result = S->result;
    if (S->finished)
        return {};
    S->finished = true;
    if (!S->easy)
        return std::move(result);
    CURL *curl = S->easy.get();
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    const HttpLimits &limits = S->limits;
    if (S->transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        result.error = "reply larger than " + std::to_string(limits.maxBodyBytes) + " bytes";
        fail(result, TransferFailure::TooLarge, result.error);
    } else if (code != CURLE_OK) {
        result.error = S->errorBuffer[0] ? S->errorBuffer : curl_easy_strerror(code);
        const auto [host, port] = hostAndPort(S->target);
        // A fetch has no watch: the multi handle takes a fetch given up out at once, and its
        // time limit is libcurl's own.
        auto failure = CurlTransfer::describe(curl, code, nullptr, limits.connectTimeoutMs, limits.totalTimeoutMs,
                                              host, TransferText::place(host, port), S->errorBuffer);
        if (failure.kind == TransferFailure::Setup && code == CURLE_UNSUPPORTED_PROTOCOL)
            failure.reason = "not an http:// or https:// address";
        fail(result, failure.kind, failure.reason);
    } else if (result.status < 200 || result.status > 299) {
        result.error = result.statusText;
        const std::string status = result.statusText.empty() ? "HTTP status " + std::to_string(result.status)
                                                             : TransferText::printable(result.statusText);
        if (result.hasLocation || (result.status >= 300 && result.status < 400)) {
            fail(result, TransferFailure::Redirect, status + ": a redirect, not followed");
            result.location = redirectTarget(curl);
        }
        else
            fail(result, TransferFailure::HttpStatus, status);
    } else {
        result.ok = true;
    }
    return std::move(result);
}
