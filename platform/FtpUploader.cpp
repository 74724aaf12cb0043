#include "platform/FtpUploader.h"

#include "platform/HostPort.h"

#include "platform/CurlLib.h"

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

int onProgress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto *cancel = static_cast<const std::atomic<bool> *>(user);
    return cancel && cancel->load() ? 1 : 0;
}

struct FileCloser {
    void operator()(FILE *file) const { std::fclose(file); }
};

} // namespace

std::string FtpUploader::url(const std::string &host, int port, const std::string &remoteName)
{
    // The field holds a host alone; its port has a field of its own.
    if (!HostPort::parse(host, false) || port < 1 || port > 65535)
        return {};
    static const char hex[] = "0123456789ABCDEF";
    std::string path;
    for (const unsigned char c : remoteName) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            path += static_cast<char>(c);
        } else {
            path += '%';
            path += hex[c >> 4];
            path += hex[c & 15];
        }
    }
    // The remote name follows the one "/" that ends the authority, so "dir/f.txt" is sent as
    // "dir/f.txt" (relative to the login directory) and "/dir/f.txt" as "/dir/f.txt".
    return "ftp://" + host + ":" + std::to_string(port) + "/" + path;
}

FtpResult FtpUploader::upload(const FtpUpload &job, const FtpLimits &limits,
                              const std::atomic<bool> *cancel)
{
    FtpResult result;
    const std::string target = url(job.host, job.port, job.remoteName);
    if (target.empty()) {
        result.error = "not a host name: " + withoutSecret(job.host, job.password);
        return result;
    }
    if (job.remoteName.empty() || job.remoteName.back() == '/') {
        result.error = "no remote file name";
        return result;
    }
    // A line break in a name or in the login would end the command early and start another.
    if (hasControl(job.remoteName) || hasControl(job.user) || hasControl(job.password)) {
        result.error = "a control character in the user name, password or remote name";
        return result;
    }

    std::unique_ptr<FILE, FileCloser> file(std::fopen(job.localFile.c_str(), "rb"));
    if (!file) {
        result.error = "cannot open the local file";
        return result;
    }
    std::fseek(file.get(), 0, SEEK_END);
    const long size = std::ftell(file.get());
    std::fseek(file.get(), 0, SEEK_SET);
    if (size < 0 || static_cast<size_t>(size) > limits.maxFileBytes) {
        result.error = "the local file is larger than " + std::to_string(limits.maxFileBytes) + " bytes";
        return result;
    }

    const CurlLib::Easy easy("cannot start an FTP exchange");
    if (!easy) {
        result.error = easy.why();
        return result;
    }
    const CurlLib::Api *lib = easy.lib();
    CURL *curl = easy.handle();
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    lib->easy_setopt(curl, CURLOPT_URL, target.c_str());
    lib->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
    lib->easy_setopt(curl, CURLOPT_USERNAME, job.user.c_str());
    lib->easy_setopt(curl, CURLOPT_PASSWORD, job.password.c_str());
    lib->easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    lib->easy_setopt(curl, CURLOPT_APPEND, 0L);
    lib->easy_setopt(curl, CURLOPT_TRANSFERTEXT, 0L); // TYPE I: the file travels byte for byte
    lib->easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    lib->easy_setopt(curl, CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR_NONE));
    if (job.passive) {
        lib->easy_setopt(curl, CURLOPT_FTP_USE_EPSV, 0L); // PASV itself
    } else {
        // Active: the server connects back to the address of our end of the control connection.
        lib->easy_setopt(curl, CURLOPT_FTPPORT, "-");
        lib->easy_setopt(curl, CURLOPT_FTP_USE_EPRT, 0L); // PORT itself
        lib->easy_setopt(curl, CURLOPT_ACCEPTTIMEOUT_MS, limits.connectTimeoutMs);
    }
    lib->easy_setopt(curl, CURLOPT_READDATA, file.get());
    lib->easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    lib->easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, limits.connectTimeoutMs);
    lib->easy_setopt(curl, CURLOPT_TIMEOUT_MS, limits.totalTimeoutMs);
    lib->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    lib->easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    lib->easy_setopt(curl, CURLOPT_PROXY, ""); // no proxy, whatever the environment says
    lib->easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    if (cancel) {
        lib->easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        lib->easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
        lib->easy_setopt(curl, CURLOPT_XFERINFODATA, cancel);
    }

    const CURLcode code = lib->easy_perform(curl);
    if (code != CURLE_OK) {
        result.error = withoutSecret(errorBuffer[0] ? errorBuffer : lib->easy_strerror(code), job.password);
        return result;
    }
    result.ok = true;
    return result;
}
