#pragma once
// Uploading one local file by FTP on libcurl: log in, binary type, one data connection (passive
// PASV or active PORT), STOR under one remote name with no directory changes, replacing the
// file. Blocking: run it on a worker thread (Background::start or Pump::run).

#include <atomic>
#include <cstddef>
#include <string>

struct FtpUpload {
    std::string host;        // a host name or IPv4 address
    int port = 21;           // control port
    std::string user;
    std::string password;    // never put into an error text
    bool passive = false;    // PASV when set, PORT otherwise
    std::string remoteName;  // sent as it stands after STOR, resolved by the server
    std::string localFile;   // the file whose bytes travel
};

struct FtpLimits {
    long connectTimeoutMs = 10000;  // reaching the server
    long totalTimeoutMs = 30000;    // the whole exchange
    size_t maxFileBytes = 1024 * 1024;
};

struct FtpResult {
    bool ok = false;
    std::string error;  // what went wrong, in words without the password
};

class FtpUploader
{
public:
    // Blocking: run it through Network. The exchange gives up soon after `cancel` is set.
    static FtpResult upload(const FtpUpload &job, const FtpLimits &limits = {},
                            const std::atomic<bool> *cancel = nullptr);

    // The URL libcurl is given: ftp://host:port/ followed by the remote name, percent-encoded
    // byte by byte except for unreserved characters and "/". Empty when the host is not a plain
    // host name or address.
    static std::string url(const std::string &host, int port, const std::string &remoteName);
};
