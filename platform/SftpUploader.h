#pragma once
// The uploader of SFTP (platform/Uploads.cpp chooses it): SSH with a password login (no key
// files of the user's, no agent), the server's host key judged before any authentication
// (platform/ServerTrust), the file written in place under the remote name, relative to the login
// folder unless the name begins with "/". The whole exchange ends within its total time limit.

#include "platform/Upload.h"

#include <atomic>
#include <string>

class SftpUploader
{
public:
    // Blocking: run it through Network (Uploads::upload). The exchange gives up soon after
    // `cancel` is set.
    static UploadResult upload(const UploadJob &job, const UploadLimits &limits = {},
                               const std::atomic<bool> *cancel = nullptr);

    // sftp://host:port/~/ followed by the remote name as the server is asked for it,
    // percent-encoded (UploadTransfer::encodedPath), from the login folder as FTP; by the name
    // alone when it begins with "/". Empty when the host is not a plain host name or address.
    static std::string url(const std::string &host, int port, const std::string &remoteName);
};
