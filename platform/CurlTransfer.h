#pragma once
// What the HTTP and FTP clients share on libcurl: self-cleaning handles, a watch that ends a
// transfer at a hard deadline or when its owner gives up, and the reason for a failure in words
// a user understands.

#include "platform/TransferFailure.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace CurlTransfer {

// curl_global_init, once per process, before any handle exists. Safe from any thread when
// libcurl says it is thread-safe (7.84 and later); otherwise call it before starting threads.
void globalInit();
bool globalInitThreadSafe();

struct EasyCleanup {
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyCleanup>;

struct ListCleanup {
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};
using List = std::unique_ptr<curl_slist, ListCleanup>;

// An easy handle set up as every transfer of the program is: no signals, and no wait for a name
// look-up under way when the transfer ends (CURLOPT_QUICK_EXIT). `spare`, a handle whose transfer
// is over (out of any multi handle), is reset (curl_easy_reset: every option and every piece of
// information of its last transfer gone, its buffers kept) and given back in place of a new one.
// Empty when libcurl cannot make one.
Easy newEasy(Easy spare = {});

// Test seam: every TLS transfer trusts only the certificates in this PEM file instead of the
// system's store (empty: the system's store again). Certificates are verified either way.
void setTrustedCertificates(const std::string &pemFile);
// Points a transfer at the certificates set above, when any are, else at the system's store
// (SystemCertificates).
void useTrustedCertificates(CURL *curl);
// Changes each time the certificates above are set: a handle whose options were set under
// another generation is reset before it is used again.
unsigned trustGeneration();

// Ends the transfer it is attached to once its deadline has passed or its cancel flag is set.
// libcurl asks it at least once a second while the transfer runs, also while it blocks waiting
// for an FTP server's reply, which its own total time limit does not cover.
class Watch
{
public:
    Watch(long limitMs, const std::atomic<bool> *cancel);
    void attach(CURL *curl);
    // Brings the deadline forward to `ms` from now, unless it is sooner already.
    void shorten(long ms);
    // Milliseconds until the deadline, at least 1.
    long leftMs() const;
    bool expired() const { return Expired; }
    bool cancelled() const { return Cancelled; }

private:
    static int onProgress(void *self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    std::chrono::steady_clock::time_point Deadline;
    const std::atomic<bool> *Cancel;
    bool Expired = false;
    bool Cancelled = false;
};

// A limit as a user reads it: "4 s", "1.5 s".
std::string seconds(long ms);

// A server's text made safe to show: control characters replaced, at most `max` bytes.
std::string printable(const std::string &text, size_t max = 200);

// "host:port", the IPv6 address in brackets.
std::string place(const std::string &host, long port);

// Which of a transfer's two time limits ended it, when libcurl says one did
// (CURLE_OPERATION_TIMEDOUT): the limit for connecting (`connectLimitMs`, the name look-up, the
// TCP connection, the TLS or SSH handshake and an FTP login) or the limit for the whole exchange.
enum class Limit { Connect, Total };
Limit limitThatEnded(CURL *curl, long connectLimitMs, long totalLimitMs);

struct Failure {
    TransferFailure kind = TransferFailure::None;
    std::string reason;
};

// What went wrong in a transfer that libcurl ended with `code`, for the failures every protocol
// shares (name lookup, connection, time limits, TLS, a broken connection, giving up).
// `where` is the server's "host:port" and `host` its name; `errorBuffer` libcurl's own words.
// A limit is named as the one that ended the transfer: "no connection to host:port within 10 s"
// or "connected to host:port, but no answer within 10 s" for the connect limit (the two limits as
// set on the handle), "no answer within 30 s" for the total or the watch's deadline.
Failure describe(CURL *curl, CURLcode code, const Watch &watch, long connectLimitMs,
                 long totalLimitMs, const std::string &host, const std::string &where,
                 const char *errorBuffer);

} // namespace CurlTransfer
