#pragma once
// What every transfer of the program shares on libcurl: self-cleaning handles, the one set-up of
// an easy handle (setUp: limits, protocols, no proxy, the User-Agent, the certificates trusted
// and the check of the server's key), a watch that ends a transfer at a hard deadline or when its
// owner gives up, and the reason for a failure in words a user understands. Used by the fetches
// (HttpRequest), the uploads (UploadTransfer) and the router's HTTP (RouterClient); inside
// platform/ only, like every header that brings libcurl's.

#include "platform/TransferFailure.h"
#include "platform/TransferText.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

class ServerCheck;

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

// What a transfer is, for setUp.
struct Options {
    // The protocols libcurl may use, in its own words: "http,https", "http", "ftp", "sftp".
    const char *protocols = "http,https";
    // Reaching the server (the name look-up, the connection, the TLS or SSH handshake, an FTP
    // login), and the whole exchange.
    long connectTimeoutMs = 0;
    long totalTimeoutMs = 0;
    // At most this many bytes come in (a larger reply is refused as its size is told, and cut
    // by the receiver as it comes); 0 for no such limit.
    curl_off_t maxReceived = 0;
    // HTTP: the User-Agent; null for the program's (HttpClient::UserAgent).
    const char *userAgent = nullptr;
    // The connection stays open for the next transfer to the same server (the fetches); closed
    // after the transfer otherwise.
    bool keepConnection = false;
    // Judges the server's certificate or SSH host key during the handshake, before the login
    // (an upload's); null: a certificate is judged by the store alone, name included.
    ServerCheck *check = nullptr;
};

// Sets up `curl` for one kind of transfer as the program makes every one: only these protocols,
// these limits, no proxy whatever the environment says (and none of it read), redirects not
// followed, HTTP/1.1 with the User-Agent, TLS certificates and host names verified against the
// system's store (SystemCertificates: the Windows store on Windows) or the test seam's
// certificates, and the server's key judged by `check`. False when `check` cannot judge it with
// this libcurl (the transfer must then not go on).
bool setUp(CURL *curl, const Options &options);

// Test seam: every TLS transfer trusts only the certificates in this PEM file instead of the
// system's store (empty: the system's store again). Certificates are verified either way.
void setTrustedCertificates(const std::string &pemFile);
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
// set on the handle), "no answer within 30 s" for the total or the watch's deadline. `watch`: the
// transfer's watch, null when it has none.
Failure describe(CURL *curl, CURLcode code, const Watch *watch, long connectLimitMs,
                 long totalLimitMs, const std::string &host, const std::string &where,
                 const char *errorBuffer);

} // namespace CurlTransfer
