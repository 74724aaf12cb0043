#include "platform/FtpUploader.h"

#include "platform/CurlTransfer.h"
#include "platform/HostPort.h"
#include "platform/ServerTrust.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

namespace {

bool hasControl(const std::string &text)
{
    for (const unsigned char c : text) {
        if (c < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

// Replaces every occurrence of the password in a text meant for people.
std::string withoutSecret(std::string text, const std::string &secret)
{
    if (secret.empty())
        return text;
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
        text.replace(at, secret.size(), "***");
    return text;
}

struct FileCloser {
    void operator()(FILE *file) const { std::fclose(file); }
};

// The server's replies as libcurl reads them. Only what the server says is looked at, never
// what is sent to it, which holds the password.
struct Replies {
    CurlTransfer::Watch *watch = nullptr;
    std::string last;        // the last reply line
    std::string lastRefusal; // the last 4xx or 5xx reply line
    bool transferring = false; // a 1xx reply opened the data transfer
    bool stored = false;       // then 226 or 250 confirmed it

    void take(const std::string &line)
    {
        // Only the last line of a reply reads "ddd text"; others are "ddd-text" or free text.
        if (line.size() < 3 || !std::isdigit(static_cast<unsigned char>(line[0]))
            || !std::isdigit(static_cast<unsigned char>(line[1]))
            || !std::isdigit(static_cast<unsigned char>(line[2])) || (line.size() > 3 && line[3] != ' '))
            return;
        last = line;
        const int code = std::stoi(line.substr(0, 3));
        if (code >= 100 && code < 200)
            transferring = true;
        else if (transferring && (code == 226 || code == 250) && !stored) {
            stored = true;
            // The file is on the server; a server that then ignores QUIT holds up nothing.
            watch->shorten(FtpUploader::QuitGraceMs);
        } else if (code >= 400)
            lastRefusal = line;
    }
};

int onDebug(CURL *, curl_infotype type, char *data, size_t size, void *user)
{
    if (type != CURLINFO_HEADER_IN)
        return 0;
    auto *replies = static_cast<Replies *>(user);
    size_t start = 0;
    while (start < size) {
        size_t end = start;
        while (end < size && data[end] != '\n')
            ++end;
        std::string line(data + start, end - start);
        while (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            replies->take(line);
        start = end + 1;
    }
    return 0;
}

// The reason for a failure that is the server's own answer: `said` is its reply (FTP) or
// libcurl's account of it (SFTP).
CurlTransfer::Failure serverFailure(CURLcode code, const std::string &said, const FtpLimits &limits)
{
    const auto withReply = [&said](const char *what) { return said.empty() ? std::string(what) : what + (": " + said); };
    switch (code) {
    case CURLE_LOGIN_DENIED:
        return {TransferFailure::LoginRefused, withReply("login refused")};
    case CURLE_UPLOAD_FAILED:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_REMOTE_DISK_FULL:
        return {TransferFailure::NotStored, withReply("folder missing or not writable")};
    case CURLE_FTP_ACCEPT_TIMEOUT:
        // Its wait is the connect limit (CURLOPT_ACCEPTTIMEOUT_MS), cut short by the total.
        return {TransferFailure::NoAnswer, "the server did not connect back within "
                                               + CurlTransfer::seconds(std::min(limits.connectTimeoutMs, limits.totalTimeoutMs))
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
    case CURLE_WEIRD_SERVER_REPLY:
        return {TransferFailure::Protocol, withReply("unexpected reply")};
    default:
        return {};
    }
}

// The reason for an exchange that the check of the server's key ended.
CurlTransfer::Failure keyFailure(const ServerCheck &check, UploadProtocol protocol)
{
    const ServerKey &key = check.shown();
    const std::string what = protocol == UploadProtocol::Sftp ? "SSH host key" : "TLS certificate";
    if (check.verdict() == ServerCheck::Verdict::Changed)
        return {TransferFailure::ServerKeyChanged,
                "the server's " + what + " has changed: it shows " + key.fingerprint + ", not the accepted "
                    + check.accepted() + "; nothing was sent"};
    return {TransferFailure::UnknownServerKey,
            "the server's " + what + " is not accepted yet (" + key.why + "): " + key.fingerprint
                + "; nothing was sent"};
}

} // namespace

std::string FtpUploader::url(const std::string &host, int port, const std::string &remoteName)
{
    return url(UploadProtocol::Ftp, host, port, remoteName);
}

bool FtpUploader::activeFtpsWorks()
{
    // 7.87 and 7.88 leave TLS off the data connection the server opens, which it then drops.
    const unsigned version = curl_version_info(CURLVERSION_NOW)->version_num;
    return version < 0x075700 || version >= 0x080000;
}

std::string FtpUploader::serverPath(const std::string &remoteName)
{
    std::string path = remoteName;
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

std::string FtpUploader::url(UploadProtocol protocol, const std::string &host, int port,
                             const std::string &remoteName)
{
    // The field holds a host alone; its port has a field of its own.
    if (!HostPort::parse(host, false) || port < 1 || port > 65535)
        return {};
    static const char hex[] = "0123456789ABCDEF";
    std::string path;
    for (const unsigned char c : serverPath(remoteName)) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            path += static_cast<char>(c);
        } else {
            path += '%';
            path += hex[c >> 4];
            path += hex[c & 15];
        }
    }
    const std::string authority = host + ":" + std::to_string(port);
    // An sftp:// path is absolute; "/~/" in front makes it start from the login folder.
    if (protocol == UploadProtocol::Sftp)
        return "sftp://" + authority + (!path.empty() && path.front() == '/' ? "" : "/~/") + path;
    // The remote name follows the one "/" that ends the authority, so "dir/f.txt" is sent as
    // "dir/f.txt" (relative to the login directory) and "/dir/f.txt" as "/dir/f.txt".
    return "ftp://" + authority + "/" + path;
}

namespace {

FtpResult refused(std::string why)
{
    FtpResult result;
    result.error = why;
    result.failure = TransferFailure::Setup;
    result.reason = std::move(why);
    return result;
}

} // namespace

FtpResult FtpUploader::upload(const FtpUpload &job, const FtpLimits &limits,
                              const std::atomic<bool> *cancel)
{
    // The whole exchange counts against the limit from here.
    CurlTransfer::Watch watch(limits.totalTimeoutMs, cancel);
    const std::string target = url(job.protocol, job.host, job.port, job.remoteName);
    if (target.empty())
        return refused(withoutSecret("not a host name: " + CurlTransfer::printable(job.host), job.password));
    if (job.remoteName.empty() || serverPath(job.remoteName).back() == '/')
        return refused("no remote file name");
    // A line break in a name or in the login would end the command early and start another.
    if (hasControl(job.remoteName) || hasControl(job.user) || hasControl(job.password))
        return refused("a control character in the user name, password or remote name");
    if (job.protocol == UploadProtocol::Ftps && !job.passive && !activeFtpsWorks())
        return refused("active mode over FTPS needs libcurl 8.0 or later (this one is "
                       + std::string(curl_version_info(CURLVERSION_NOW)->version)
                       + "): tick Passive Mode");

    std::unique_ptr<FILE, FileCloser> file(std::fopen(job.localFile.c_str(), "rb"));
    if (!file)
        return refused("cannot open the local file");
    std::fseek(file.get(), 0, SEEK_END);
    const long size = std::ftell(file.get());
    std::fseek(file.get(), 0, SEEK_SET);
    if (size < 0 || static_cast<size_t>(size) > limits.maxFileBytes)
        return refused("the local file is larger than " + std::to_string(limits.maxFileBytes) + " bytes");

    const CurlTransfer::Easy easy = CurlTransfer::newEasy();
    if (!easy)
        return refused("cannot start an upload");
    CURL *curl = easy.get();
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    Replies replies;
    replies.watch = &watch;
    ServerCheck check(job.host, job.acceptedKey);
    const long left = watch.leftMs();
    const long connectLimit = std::min(limits.connectTimeoutMs, left);
    curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
    curl_easy_setopt(curl, CURLOPT_USERNAME, job.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, job.password.c_str());
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR_NONE));
    if (job.protocol == UploadProtocol::Sftp) {
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "sftp");
        // The password only: no key files of the user's, no agent.
        curl_easy_setopt(curl, CURLOPT_SSH_AUTH_TYPES, static_cast<long>(CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD));
        if (!check.watchSsh(curl))
            return refused("this libcurl cannot check SSH host keys");
    } else {
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
        curl_easy_setopt(curl, CURLOPT_APPEND, 0L);
        curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT, 0L); // TYPE I: the file travels byte for byte
        curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
        if (job.passive) {
            curl_easy_setopt(curl, CURLOPT_FTP_USE_EPSV, 0L); // PASV itself
        } else {
            // Active: the server connects back to the address of our end of the control connection.
            curl_easy_setopt(curl, CURLOPT_FTPPORT, "-");
            curl_easy_setopt(curl, CURLOPT_FTP_USE_EPRT, 0L); // PORT itself
            curl_easy_setopt(curl, CURLOPT_ACCEPTTIMEOUT_MS, connectLimit);
        }
        if (job.protocol == UploadProtocol::Ftps) {
            // AUTH TLS before the login, and PROT P: the data connection is protected too.
            curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
            curl_easy_setopt(curl, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
            curl_easy_setopt(curl, CURLOPT_FTP_SSL_CCC, static_cast<long>(CURLFTPSSL_CCC_NONE));
            CurlTransfer::useTrustedCertificates(curl);
            if (!check.watchTls(curl))
                return refused("this libcurl cannot check TLS certificates (it is not built on OpenSSL)");
        }
    }
    curl_easy_setopt(curl, CURLOPT_READDATA, file.get());
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectLimit);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, left);
    // libcurl's own wait for a reply (120 s unless set) also covers the QUIT at the end, which
    // the total limit above does not; the watch's deadline bounds it for certain.
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, (left + 999) / 1000);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, ""); // no proxy, whatever the environment says
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L); // hands the server's replies to onDebug only
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, onDebug);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &replies);
    watch.attach(curl);

    const CURLcode code = curl_easy_perform(curl);
    FtpResult result;
    if (code == CURLE_OK || replies.stored) {
        result.ok = true;
        return result;
    }
    result.error = withoutSecret(errorBuffer[0] ? errorBuffer : curl_easy_strerror(code), job.password);
    CurlTransfer::Failure failure;
    const ServerCheck::Verdict verdict = check.verdict();
    if (watch.cancelled() || watch.expired()) {
        // The limits' words below.
    } else if (verdict == ServerCheck::Verdict::Unknown || verdict == ServerCheck::Verdict::Changed) {
        failure = keyFailure(check, job.protocol);
        result.serverKey = check.shown();
    } else {
        const std::string said = job.protocol == UploadProtocol::Sftp
            ? CurlTransfer::printable(errorBuffer)
            : CurlTransfer::printable(replies.lastRefusal.empty() ? replies.last : replies.lastRefusal);
        failure = serverFailure(code, said, limits);
    }
    if (failure.kind == TransferFailure::None)
        failure = CurlTransfer::describe(curl, code, watch, std::min(limits.connectTimeoutMs, limits.totalTimeoutMs),
                                         limits.totalTimeoutMs, job.host,
                                         CurlTransfer::place(job.host, job.port), errorBuffer);
    result.failure = failure.kind;
    result.reason = withoutSecret(failure.reason, job.password);
    return result;
}
