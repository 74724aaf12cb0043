#include "platform/UploadTransfer.h"

#include "platform/HostPort.h"

#include <algorithm>
#include <cctype>
#include <cstring>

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

// The reason for an exchange that the check of the server's key ended.
CurlTransfer::Failure keyFailure(const ServerCheck &check)
{
    const ServerKey &key = check.shown();
    const std::string what = ServerProofs::name(check.proof());
    if (check.verdict() == ServerCheck::Verdict::Changed)
        return {TransferFailure::ServerKeyChanged,
                "the server's " + what + " has changed: it shows " + key.fingerprint + ", not the accepted "
                    + check.accepted() + "; nothing was sent"};
    return {TransferFailure::UnknownServerKey,
            "the server's " + what + " is not accepted yet (" + key.why + "): " + key.fingerprint
                + "; nothing was sent"};
}

} // namespace

UploadTransfer::UploadTransfer(const UploadJob &job, const UploadLimits &limits, const std::atomic<bool> *cancel)
    : Job(job), Limits(limits), TheWatch(limits.totalTimeoutMs, cancel),
      Check(Protocols::proof(job.protocol), job.host, job.acceptedKey)
{
}

UploadTransfer::~UploadTransfer() = default;

UploadResult UploadTransfer::refused(std::string why)
{
    UploadResult result;
    result.error = why;
    result.failure = TransferFailure::Setup;
    result.reason = std::move(why);
    return result;
}

std::string UploadTransfer::authority(const std::string &host, int port)
{
    // The field holds a host alone; its port has a field of its own.
    if (!HostPort::parse(host, false) || port < 1 || port > 65535)
        return {};
    return host + ":" + std::to_string(port);
}

std::string UploadTransfer::encodedPath(const std::string &remoteName)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string path;
    for (const unsigned char c : Uploads::serverPath(remoteName)) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            path += static_cast<char>(c);
        } else {
            path += '%';
            path += hex[c >> 4];
            path += hex[c & 15];
        }
    }
    return path;
}

std::optional<UploadResult> UploadTransfer::prepare(const std::string &url, const char *protocols, const std::string &own)
{
    if (url.empty())
        return refused(withoutSecret("not a host name: " + TransferText::printable(Job.host), Job.password));
    if (Job.remoteName.empty() || Uploads::serverPath(Job.remoteName).back() == '/')
        return refused("no remote file name");
    // A line break in a name or in the login would end the command early and start another.
    if (hasControl(Job.remoteName) || hasControl(Job.user) || hasControl(Job.password))
        return refused("a control character in the user name, password or remote name");
    if (!own.empty())
        return refused(own);

    {
        struct Closer {
            void operator()(FILE *file) const { std::fclose(file); }
        };
        const std::unique_ptr<FILE, Closer> file(std::fopen(Job.localFile.c_str(), "rb"));
        if (!file)
            return refused("cannot open the local file");
        // One byte more than the limit tells a file that is too large.
        char chunk[16384];
        size_t got = 0;
        while (File.bytes.size() <= Limits.maxFileBytes && (got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
            File.bytes.append(chunk, got);
        if (std::ferror(file.get()))
            return refused("cannot read the local file");
    }
    if (File.bytes.size() > Limits.maxFileBytes)
        return refused("the local file is larger than " + std::to_string(Limits.maxFileBytes) + " bytes");

    Easy = CurlTransfer::newEasy();
    if (!Easy)
        return refused("cannot start an upload");
    CURL *handle = Easy.get();
    const long left = TheWatch.leftMs();
    ConnectLimit = std::min(Limits.connectTimeoutMs, left);
    CurlTransfer::Options options;
    options.protocols = protocols;
    options.connectTimeoutMs = ConnectLimit;
    options.totalTimeoutMs = left;
    options.check = &Check;
    if (!CurlTransfer::setUp(handle, options))
        return refused(Check.proof() == ServerProof::HostKey
                           ? "this libcurl cannot check SSH host keys"
                           : "this libcurl cannot check TLS certificates (it is not built on OpenSSL)");
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_USERNAME, Job.user.c_str());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, Job.password.c_str());
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    // The file goes into a folder that is there; none is made.
    curl_easy_setopt(handle, CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR_NONE));
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, &UploadTransfer::readOutgoing);
    curl_easy_setopt(handle, CURLOPT_READDATA, &File);
    curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(File.bytes.size()));
    // libcurl's own wait for a reply (120 s unless set) also covers an FTP server's answer to the
    // closing QUIT, which the total limit above does not; the watch's deadline bounds it for
    // certain.
    curl_easy_setopt(handle, CURLOPT_SERVER_RESPONSE_TIMEOUT, (left + 999) / 1000);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, ErrorBuffer);
    TheWatch.attach(handle);
    return std::nullopt;
}

size_t UploadTransfer::readOutgoing(char *buffer, size_t size, size_t count, void *data)
{
    auto *out = static_cast<Outgoing *>(data);
    const size_t n = std::min(size * count, out->bytes.size() - out->sent);
    std::memcpy(buffer, out->bytes.data() + out->sent, n);
    out->sent += n;
    return n;
}

CurlTransfer::Failure UploadTransfer::serverAnswer(CURLcode code, const std::string &said)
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
    case CURLE_WEIRD_SERVER_REPLY:
        return {TransferFailure::Protocol, withReply("unexpected reply")};
    default:
        return {};
    }
}

UploadResult UploadTransfer::perform(const std::function<bool(CURLcode)> &stored,
                                     const std::function<CurlTransfer::Failure(CURLcode)> &serverFailure)
{
    CURL *handle = Easy.get();
    const CURLcode code = curl_easy_perform(handle);
    UploadResult result;
    if (stored(code)) {
        result.ok = true;
        return result;
    }
    result.error = withoutSecret(ErrorBuffer[0] ? ErrorBuffer : curl_easy_strerror(code), Job.password);
    CurlTransfer::Failure failure;
    const ServerCheck::Verdict verdict = Check.verdict();
    if (TheWatch.cancelled() || TheWatch.expired()) {
        // The limits' words below.
    } else if (verdict == ServerCheck::Verdict::Unknown || verdict == ServerCheck::Verdict::Changed) {
        failure = keyFailure(Check);
        result.serverKey = Check.shown();
    } else {
        failure = serverFailure(code);
    }
    if (failure.kind == TransferFailure::None)
        failure = CurlTransfer::describe(handle, code, &TheWatch, std::min(Limits.connectTimeoutMs, Limits.totalTimeoutMs),
                                         Limits.totalTimeoutMs, Job.host, TransferText::place(Job.host, Job.port),
                                         ErrorBuffer);
    result.failure = failure.kind;
    result.reason = withoutSecret(failure.reason, Job.password);
    return result;
}
