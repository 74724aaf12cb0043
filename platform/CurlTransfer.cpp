#include "platform/CurlTransfer.h"

#include "platform/HttpClient.h"
#include "platform/ServerTrust.h"
#include "platform/SocketError.h"
#include "platform/SystemCertificates.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace CurlTransfer {

void globalInit()
{
    static std::once_flag once;
    std::call_once(once, []() { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool globalInitThreadSafe()
{
    return (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_THREADSAFE) != 0;
}

Easy newEasy(Easy spare)
{
    globalInit();
    Easy easy = std::move(spare);
    if (easy)
        curl_easy_reset(easy.get());
    else
        easy.reset(curl_easy_init());
    // Done for a reused handle too, since the reset has cleared these options.
    if (easy) {
        curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075700
        // A transfer that gives up (cancelled, out of time, its Network going) does not wait for
        // a name look-up still running on libcurl's resolver thread: the thread is left to end
        // by itself. Without this, a hanging getaddrinfo would hold every close past its limit.
        curl_easy_setopt(easy.get(), CURLOPT_QUICK_EXIT, 1L);
#endif
    }
    return easy;
}

namespace {
std::mutex trustMutex;
std::string trustedCertificates;
// Atomic so that trustGeneration() can read it without taking the mutex.
std::atomic<unsigned> trustChanges{0};
} // namespace

void setTrustedCertificates(const std::string &pemFile)
{
    std::lock_guard<std::mutex> lock(trustMutex);
    trustedCertificates = pemFile;
    // Counted after the file is stored: a thread that sees the new number and then calls
    // useTrustedCertificates() gets this file or a later one.
    ++trustChanges;
}

unsigned trustGeneration()
{
    return trustChanges.load();
}

namespace {

// Points a transfer at the certificates the test seam set, when any are, else at the system's
// store (SystemCertificates).
void useTrustedCertificates(CURL *curl)
{
    std::string file;
    {
        std::lock_guard<std::mutex> lock(trustMutex);
        file = trustedCertificates;
    }
    // libcurl copies the text.
    if (!file.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, file.c_str());
    else
        SystemCertificates::use(curl);
}

} // namespace

bool setUp(CURL *curl, const Options &options)
{
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, options.protocols);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, options.protocols);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs);
    // The whole transfer, name look-up and connection included.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, options.totalTimeoutMs);
    if (options.maxReceived > 0)
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, options.maxReceived);
    if (!options.keepConnection)
        curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    // No proxy, whatever the environment says (and none of it read for each transfer).
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // HTTP's own: libcurl sends neither on another protocol.
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, options.userAgent ? options.userAgent : HttpClient::UserAgent);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    useTrustedCertificates(curl);
    return !options.check || options.check->watch(curl);
}

// The time limit runs from construction, not from attach(). `cancel` may be null; otherwise the
// flag must outlive the transfer.
Watch::Watch(long limitMs, const std::atomic<bool> *cancel)
    : Deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs)), Cancel(cancel)
{
}

void Watch::attach(CURL *curl)
{
    // libcurl calls the progress function only when NOPROGRESS is 0. It keeps the bare `this`, so
    // the Watch must neither move nor die while the transfer runs.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Watch::onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
}

void Watch::shorten(long ms)
{
    const auto when = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    if (when < Deadline)
        Deadline = when;
}

long Watch::leftMs() const
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        Deadline - std::chrono::steady_clock::now());
    // A passed deadline gives 1, because libcurl's timeout options do not read 0 as "no time
    // left".
    return std::max<long>(1, static_cast<long>(left.count()));
}

// A nonzero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK; the flag set
// first keeps the cause. Cancelling is tested before the deadline, so it wins when both apply.
int Watch::onProgress(void *self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto *watch = static_cast<Watch *>(self);
    if (watch->Cancel && watch->Cancel->load()) {
        watch->Cancelled = true;
        return 1;
    }
    if (std::chrono::steady_clock::now() >= watch->Deadline) {
        watch->Expired = true;
        return 1;
    }
    return 0;
}

Limit limitThatEnded(CURL *curl, long connectLimitMs, long totalLimitMs)
{
    // libcurl holds a transfer to the smaller of its two limits until the connection is made
    // (the TLS or SSH handshake and an FTP login included), then to the total alone, and says
    // neither which one ended it. The time it took does: at least the limit that ended it, and
    // short of the other one, which lies beyond the halfway mark between them.
    if (connectLimitMs >= totalLimitMs)
        return Limit::Total;
    curl_off_t tookUs = 0;
    curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME_T, &tookUs);
    return tookUs / 1000 < (connectLimitMs + totalLimitMs) / 2 ? Limit::Connect : Limit::Total;
}

namespace {

Failure timedOut(CURL *curl, long connectLimitMs, long totalLimitMs, const std::string &where)
{
    if (limitThatEnded(curl, connectLimitMs, totalLimitMs) == Limit::Total)
        return {TransferFailure::NoAnswer, "no answer within " + TransferText::seconds(totalLimitMs)};
    // Whether the TCP connection was made: libcurl counts it among the transfer's new connections
    // (its connect time waits for a TLS handshake to end).
    long connections = 0;
    curl_off_t connectedUs = 0;
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connections);
    curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connectedUs);
    if (connections == 0 && connectedUs == 0)
        return {TransferFailure::NoAnswer, "no connection to " + TransferText::printable(where) + " within " + TransferText::seconds(connectLimitMs)};
    return {TransferFailure::NoAnswer,
            "connected to " + TransferText::printable(where) + ", but no answer within " + TransferText::seconds(connectLimitMs)};
}

} // namespace

Failure describe(CURL *curl, CURLcode code, const Watch *watch, long connectLimitMs,
                 long totalLimitMs, const std::string &host, const std::string &where,
                 const char *errorBuffer)
{
    const std::string curlWords = TransferText::printable(errorBuffer && errorBuffer[0] ? errorBuffer : curl_easy_strerror(code));
    if (watch && watch->cancelled())
        return {TransferFailure::Cancelled, "cancelled"};
    if (watch && watch->expired())
        return {TransferFailure::NoAnswer, "no answer within " + TransferText::seconds(totalLimitMs)};
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
        return {TransferFailure::Setup, "an address of a kind this program does not fetch"};
    case CURLE_URL_MALFORMAT:
        return {TransferFailure::Setup, "not a valid address"};
    case CURLE_COULDNT_RESOLVE_HOST:
        return {TransferFailure::HostNotFound, "cannot resolve the host name " + TransferText::printable(host)};
    case CURLE_COULDNT_CONNECT: {
        long osError = 0;
        curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osError);
        if (SocketError::refused(osError))
            return {TransferFailure::Refused, "connection refused by " + TransferText::printable(where)};
        const std::string why = osError ? SocketError::words(osError) : curlWords;
        return {TransferFailure::Unreachable, "cannot connect to " + TransferText::printable(where) + " (" + why + ")"};
    }
    case CURLE_OPERATION_TIMEDOUT:
        return timedOut(curl, connectLimitMs, totalLimitMs, where);
    case CURLE_GOT_NOTHING:
        return {TransferFailure::Broken, "the server closed the connection without a reply"};
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
        return {TransferFailure::Broken, "the connection broke off"};
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return {TransferFailure::Tls, "certificate not accepted: " + curlWords};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
        return {TransferFailure::Tls, "TLS failure: " + curlWords};
    case CURLE_ABORTED_BY_CALLBACK:
        return {TransferFailure::Cancelled, "cancelled"};
    default:
        return {TransferFailure::Protocol, curlWords};
    }
}

} // namespace CurlTransfer
