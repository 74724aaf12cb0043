#include "platform/FtpUploader.h"

#include "platform/UploadTransfer.h"

namespace {

// What the server says, as libcurl hands it to onDebug.
struct Reading {
    FtpReplies replies;
    CurlTransfer::Watch *watch;
};

int onDebug(CURL *, curl_infotype type, char *data, size_t size, void *user)
{
    if (type != CURLINFO_HEADER_IN)
        return 0;
    auto *reading = static_cast<Reading *>(user);
    // The file is on the server; a server that then ignores QUIT holds up nothing.
    if (reading->replies.read(std::string_view(data, size)))
        reading->watch->shorten(FtpUploader::QuitGraceMs);
    return 0;
}

// The reason for a failure that is the server's own answer, in FTP's own cases and those every
// protocol shares; `said` is its reply.
CurlTransfer::Failure serverFailure(CURLcode code, const std::string &said, const UploadLimits &limits)
{
    const auto withReply = [&said](const char *what) { return said.empty() ? std::string(what) : what + (": " + said); };
    switch (code) {
    case CURLE_FTP_ACCEPT_TIMEOUT:
        // Its wait is the connect limit (CURLOPT_ACCEPTTIMEOUT_MS), cut short by the total.
        return {TransferFailure::NoAnswer, "the server did not connect back within "
                                               + TransferText::seconds(std::min(limits.connectTimeoutMs, limits.totalTimeoutMs))
                                               + " (active mode)"};
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_PORT_FAILED:
        return {TransferFailure::Protocol, withReply("the server refused active mode")};
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_CANT_GET_HOST:
        return {TransferFailure::Protocol, withReply("the server refused passive mode")};
    case CURLE_FTP_COULDNT_SET_TYPE:
        return {TransferFailure::Protocol, withReply("the server refused binary mode")};
    default:
        return UploadTransfer::serverAnswer(code, said);
    }
}

} // namespace

bool FtpReplies::take(std::string_view line)
{
    const auto digit = [&line](size_t at) { return line[at] >= '0' && line[at] <= '9'; };
    if (line.size() < 3 || !digit(0) || !digit(1) || !digit(2) || (line.size() > 3 && line[3] != ' '))
        return false;
    last = line;
    const int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    if (code >= 100 && code < 200) {
        transferring = true;
    } else if (transferring && (code == 226 || code == 250) && !stored) {
        stored = true;
        return true;
    } else if (code >= 400) {
        lastRefusal = line;
    }
    return false;
}

bool FtpReplies::read(std::string_view said)
{
    bool storedNow = false;
    while (!said.empty()) {
        const size_t end = said.find('\n');
        std::string_view line = said.substr(0, end);
        said.remove_prefix(end == std::string_view::npos ? said.size() : end + 1);
        while (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty() && take(line))
            storedNow = true;
    }
    return storedNow;
}

bool FtpUploader::activeFtpsWorks()
{
    // 7.87 and 7.88 leave TLS off the data connection the server opens, which it then drops.
    const unsigned version = curl_version_info(CURLVERSION_NOW)->version_num;
    return version < 0x075700 || version >= 0x080000;
}

std::string FtpUploader::url(const std::string &host, int port, const std::string &remoteName)
{
    const std::string authority = UploadTransfer::authority(host, port);
    if (authority.empty())
        return {};
    // The remote name follows the one "/" that ends the authority, so "dir/f.txt" is sent as
    // "dir/f.txt" (relative to the login directory) and "/dir/f.txt" as "/dir/f.txt".
    return "ftp://" + authority + "/" + UploadTransfer::encodedPath(remoteName);
}

UploadResult FtpUploader::upload(const UploadJob &job, const UploadLimits &limits, const std::atomic<bool> *cancel)
{
    UploadTransfer transfer(job, limits, cancel);
    // FTPS: the server shows a certificate.
    const bool tls = Protocols::proof(job.protocol) == ServerProof::Certificate;
    std::string own;
    if (tls && !job.passive && !activeFtpsWorks())
        own = "active mode over FTPS needs libcurl 8.0 or later (this one is "
            + std::string(curl_version_info(CURLVERSION_NOW)->version) + "): tick Passive Mode";
    if (auto refusal = transfer.prepare(url(job.host, job.port, job.remoteName), "ftp", own))
        return *refusal;

    CURL *curl = transfer.curl();
    curl_easy_setopt(curl, CURLOPT_APPEND, 0L);
    curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT, 0L); // TYPE I: the file travels byte for byte
    curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    if (job.passive) {
        curl_easy_setopt(curl, CURLOPT_FTP_USE_EPSV, 0L); // PASV itself
    } else {
        // Active: the server connects back to the address of our end of the control connection.
        curl_easy_setopt(curl, CURLOPT_FTPPORT, "-");
        curl_easy_setopt(curl, CURLOPT_FTP_USE_EPRT, 0L); // PORT itself
        curl_easy_setopt(curl, CURLOPT_ACCEPTTIMEOUT_MS, transfer.connectLimitMs());
    }
    if (tls) {
        // AUTH TLS before the login, and PROT P: the data connection is protected too.
        curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        curl_easy_setopt(curl, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
        curl_easy_setopt(curl, CURLOPT_FTP_SSL_CCC, static_cast<long>(CURLFTPSSL_CCC_NONE));
    }
    // The server's replies reach onDebug only.
    Reading reading{FtpReplies(), &transfer.watch()};
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, onDebug);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &reading);

    const FtpReplies &said = reading.replies;
    return transfer.perform([&said](CURLcode code) { return code == CURLE_OK || said.stored; },
                            [&said, &limits](CURLcode code) {
                                return serverFailure(code, TransferText::printable(said.lastRefusal.empty() ? said.last : said.lastRefusal),
                                                     limits);
                            });
}
