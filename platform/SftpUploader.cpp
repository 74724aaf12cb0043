#include "platform/SftpUploader.h"

#include "platform/UploadTransfer.h"

std::string SftpUploader::url(const std::string &host, int port, const std::string &remoteName)
{
    const std::string authority = UploadTransfer::authority(host, port);
    if (authority.empty())
        return {};
    const std::string path = UploadTransfer::encodedPath(remoteName);
    // An sftp:// path is absolute; "/~/" in front makes it start from the login folder.
    return "sftp://" + authority + (!path.empty() && path.front() == '/' ? "" : "/~/") + path;
}

UploadResult SftpUploader::upload(const UploadJob &job, const UploadLimits &limits, const std::atomic<bool> *cancel)
{
    UploadTransfer transfer(job, limits, cancel);
    if (auto refusal = transfer.prepare(url(job.host, job.port, job.remoteName), "sftp"))
        return *refusal;
    // The password only: no key files of the user's, no agent.
    curl_easy_setopt(transfer.curl(), CURLOPT_SSH_AUTH_TYPES, static_cast<long>(CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD));
    // What the server answered is in libcurl's words only.
    const char *said = transfer.errorBuffer();
    return transfer.perform([](CURLcode code) { return code == CURLE_OK; },
                            [said](CURLcode code) { return UploadTransfer::serverAnswer(code, TransferText::printable(said)); });
}
