#pragma once
// One GET made ready on an easy handle of its own, with the program's request, options and
// limits (CurlTransfer::setUp), for the multi handle that runs it (Network::get); finish() reads
// the outcome. The host check (HttpClient::setHostCheck) is asked here, before anything is looked
// up or sent. Inside platform/ only.

#include "platform/CurlTransfer.h"
#include "platform/HttpClient.h"

#include <memory>
#include <string>

// An easy handle that an ended request gave back, with what its options were set for: the next
// request made on it with the same limits sets only what is its own (its address and where its
// reply goes), as libcurl keeps a handle's options from one transfer to the next; any other
// request resets it first (curl_easy_reset).
struct HttpSpare {
    CurlTransfer::Easy easy;
    HttpLimits limits;
    unsigned trust = 0; // the trust seam's CurlTransfer::trustGeneration() then
};

class HttpRequest
{
public:
    // `spare`: a handle an earlier request gave back (release()), used instead of a new one.
    HttpRequest(const std::string &url, const HttpLimits &limits, HttpSpare spare = {});
    ~HttpRequest();
    HttpRequest(const HttpRequest &) = delete;
    HttpRequest &operator=(const HttpRequest &) = delete;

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
    HttpSpare release();

private:
    struct State;
    std::unique_ptr<State> S;
};
