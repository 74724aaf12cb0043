#pragma once
// The uploader of WebDAV (platform/Uploads.cpp chooses it): the file is sent by HTTP PUT over TLS
// to its place in the folder, in place (never under a temporary name then moved: a move would
// drop a public share made on the file), with Basic or Digest authentication as the server asks,
// the server's certificate judged before the login goes out (platform/ServerTrust). Success is the
// server's 201 Created or 204 No Content; any other answer is a failure named in plain words,
// a redirect with its target (redirects are never followed). The whole exchange ends within its
// total time limit.

#include "platform/Upload.h"

#include <atomic>
#include <string>

class WebDavUploader
{
public:
    // Blocking: run it through Network (Uploads::upload). The exchange gives up soon after
    // `cancel` is set.
    static UploadResult upload(const UploadJob &job, const UploadLimits &limits = {},
                               const std::atomic<bool> *cancel = nullptr);

    // https://host:port/ followed by the remote name as the server is asked for it,
    // percent-encoded (UploadTransfer::encodedPath), from the server's root; empty when the host
    // is not a plain host name or address.
    static std::string url(const std::string &host, int port, const std::string &remoteName);

    // The same address as a web address to read the file at: without the port when it is 443.
    static std::string webAddress(const std::string &host, int port, const std::string &remoteName);

    // The reason for the server's answer `status` (its status line `statusLine`, "409
    // Conflict"), `location` the target of a redirect; kind None for 201 and 204.
    struct Answer {
        TransferFailure kind = TransferFailure::None;
        std::string reason;
    };
    static Answer judge(long status, const std::string &statusLine, const std::string &location);
};
