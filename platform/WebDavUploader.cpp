#include "platform/WebDavUploader.h"

#include "platform/UploadTransfer.h"

namespace {

// What the server answered, as libcurl hands over its header lines, and how much of its body
// came (which is not kept).
struct Reply {
    std::string statusLine; // the last response's "HTTP/1.1 NNN text", without its line end
    size_t bodyBytes = 0;
};

// A reply's body is a few lines of text or XML; one larger than this ends the exchange.
constexpr size_t MaxBodyBytes = 64 * 1024;

size_t onHeader(char *data, size_t size, size_t count, void *user)
{
    const std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        std::string status(line);
        while (!status.empty() && (status.back() == '\n' || status.back() == '\r'))
            status.pop_back();
        static_cast<Reply *>(user)->statusLine = status;
    }
    return size * count;
}

size_t onBody(char *, size_t size, size_t count, void *user)
{
    auto *reply = static_cast<Reply *>(user);
    reply->bodyBytes += size * count;
    return reply->bodyBytes > MaxBodyBytes ? 0 : size * count;
}

// "409 Conflict" from "HTTP/1.1 409 Conflict".
std::string statusText(const std::string &statusLine)
{
    const size_t blank = statusLine.find(' ');
    return blank == std::string::npos ? std::string() : TransferText::printable(statusLine.substr(blank + 1));
}

} // namespace

std::string WebDavUploader::url(const std::string &host, int port, const std::string &remoteName)
{
    const std::string authority = UploadTransfer::authority(host, port);
    if (authority.empty())
        return {};
    const std::string path = UploadTransfer::encodedPath(remoteName);
    return "https://" + authority + (!path.empty() && path.front() == '/' ? "" : "/") + path;
}

std::string WebDavUploader::webAddress(const std::string &host, int port, const std::string &remoteName)
{
    std::string address = url(host, port, remoteName);
    // HTTPS's own port goes without saying.
    if (port == 443 && !address.empty())
        address.erase(std::string("https://").size() + host.size(), std::string(":443").size());
    return address;
}

WebDavUploader::Answer WebDavUploader::judge(long status, const std::string &statusLine, const std::string &location)
{
    const std::string said = statusText(statusLine).empty() ? std::to_string(status) : statusText(statusLine);
    const auto with = [&said](TransferFailure kind, const std::string &what) { return Answer{kind, what + ": " + said}; };
    switch (status) {
    case 201:
    case 204:
        return {};
    case 401:
    case 403:
        return with(TransferFailure::LoginRefused, "login refused");
    case 404:
    case 409:
        return with(TransferFailure::NotStored, "the folder does not exist");
    case 405:
        return with(TransferFailure::NotStored, "the server does not take a file at that address");
    case 423:
        return with(TransferFailure::NotStored, "the file is locked on the server");
    case 507:
        return with(TransferFailure::NotStored, "the server is full");
    default:
        break;
    }
    if (status >= 300 && status < 400)
        return with(TransferFailure::Redirect,
                    location.empty() ? std::string("the server sends it elsewhere")
                                     : "the server sends it to " + TransferText::printable(location));
    return with(TransferFailure::HttpStatus, "unexpected reply");
}

UploadResult WebDavUploader::upload(const UploadJob &job, const UploadLimits &limits, const std::atomic<bool> *cancel)
{
    UploadTransfer transfer(job, limits, cancel);
    if (auto refusal = transfer.prepare(url(job.host, job.port, job.remoteName), "https"))
        return *refusal;
    CURL *curl = transfer.curl();
    Reply reply;
    // Basic, or Digest where the server asks for it; over TLS only.
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    const auto answer = [curl, &reply]() {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        const char *location = nullptr;
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
        return judge(status, reply.statusLine, location ? location : "");
    };
    return transfer.perform(
        [&](CURLcode code) { return code == CURLE_OK && answer().kind == TransferFailure::None; },
        [&](CURLcode code) -> CurlTransfer::Failure {
            long status = 0;
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
            // An answer the server gave, also when it ended the exchange before the file was
            // sent whole.
            if (status != 0 && (code == CURLE_OK || code == CURLE_SEND_ERROR || code == CURLE_WRITE_ERROR)) {
                if (code == CURLE_WRITE_ERROR && reply.bodyBytes > MaxBodyBytes)
                    return {TransferFailure::TooLarge, "the server's answer is larger than "
                                                           + std::to_string(MaxBodyBytes) + " bytes"};
                const Answer a = answer();
                return {a.kind, a.reason};
            }
            return {};
        });
}
