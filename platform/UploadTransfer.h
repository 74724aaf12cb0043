#pragma once
// The frame every uploader fills in with its protocol's own part (FtpUploader, SftpUploader):
// the checks before anything is sent, the local file, the easy handle set up as every transfer
// (CurlTransfer::setUp) with the job's limits and the check of the server's key, the watch that
// holds the whole exchange to its total limit, and the reasons every protocol shares, without
// the password. Inside platform/ only.

#include "platform/CurlTransfer.h"
#include "platform/ServerTrust.h"
#include "platform/Upload.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class UploadTransfer
{
public:
    // The whole exchange counts against the total limit from here.
    UploadTransfer(const UploadJob &job, const UploadLimits &limits, const std::atomic<bool> *cancel);
    ~UploadTransfer();
    UploadTransfer(const UploadTransfer &) = delete;
    UploadTransfer &operator=(const UploadTransfer &) = delete;

    // Makes the transfer ready to go to `url` with libcurl's `protocols` ("ftp", "sftp"), after
    // the checks every upload makes, in this order: an address (`url` empty when the job's host
    // or port is not one), a remote file name, no control character in the login or the name,
    // the protocol's own refusal (`own`, empty for none), the local file within the size limit.
    // The handle then holds the job's address, login, file and limits, and judges the server's
    // key by the protocol's proof. A refusal (nothing sent) comes back as a result.
    std::optional<UploadResult> prepare(const std::string &url, const char *protocols, const std::string &own = {});

    CURL *curl() const { return Easy.get(); }
    CurlTransfer::Watch &watch() { return TheWatch; }
    const char *errorBuffer() const { return ErrorBuffer; }
    // The limit for reaching the server as set: the job's, cut to what was left of the total.
    long connectLimitMs() const { return ConnectLimit; }

    // Runs the transfer. `stored(code)` says whether the server confirmed the file stored
    // (libcurl may end otherwise after that: a server that ignores QUIT); `serverFailure(code)`
    // reads a failure that is the server's own answer, kind None for any other (the shared
    // reasons then: CurlTransfer::describe).
    UploadResult perform(const std::function<bool(CURLcode)> &stored,
                         const std::function<CurlTransfer::Failure(CURLcode)> &serverFailure);

    // The reasons every protocol gives for the server's answers that libcurl tells alike:
    // "login refused", "folder missing or not writable", "unexpected reply", followed by what the
    // server said (`said`), when it said anything; kind None for other codes.
    static CurlTransfer::Failure serverAnswer(CURLcode code, const std::string &said);

    // The remote name as a URL's path: as the server is asked for it (Uploads::serverPath),
    // percent-encoded byte by byte except for unreserved characters and "/".
    static std::string encodedPath(const std::string &remoteName);

    // "host:port" when the host is a plain host name or address and the port one; else empty.
    static std::string authority(const std::string &host, int port);

    // A job refused before anything was sent.
    static UploadResult refused(std::string why);

private:
    // What the upload sends: the local file as it was when the transfer was made ready, read
    // whole (it is within the size limit), so that no handle on it is kept while the server is
    // waited for. On Windows an open handle stops the file from being replaced: a close that gave
    // up on an upload still waiting could not write its offline record.
    struct Outgoing {
        std::string bytes;
        size_t sent = 0;
    };
    static size_t readOutgoing(char *buffer, size_t size, size_t count, void *data);

    const UploadJob &Job;
    const UploadLimits &Limits;
    CurlTransfer::Watch TheWatch;
    ServerCheck Check;
    Outgoing File;
    CurlTransfer::Easy Easy;
    char ErrorBuffer[CURL_ERROR_SIZE] = {0};
    long ConnectLimit = 0;
};
