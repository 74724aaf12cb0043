#pragma once
// Uploading one local file by FTP on libcurl: log in, binary type, one data connection (passive
// PASV or active PORT), STOR under one remote name with no directory changes, replacing the
// file. Every exchange, the closing QUIT included, ends within its total time limit. Blocking:
// run it through Network.

#include "platform/TransferFailure.h"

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
    bool ok = false;    // the server confirmed the file stored
    std::string error;  // what went wrong, in libcurl's words without the password
    TransferFailure failure = TransferFailure::None;
    std::string reason; // what went wrong in words a user understands, with the server's reply
                        // where there is one ("login refused: 530 Login incorrect."); never
                        // the password
};

class FtpUploader
{
public:
    // Once the server has confirmed the file stored, its answer to QUIT is waited for this long.
    static constexpr long QuitGraceMs = 2000;

    // Blocking: run it through Network. The exchange gives up soon after `cancel` is set.
    static FtpResult upload(const FtpUpload &job, const FtpLimits &limits = {},
                            const std::atomic<bool> *cancel = nullptr);

    // The URL libcurl is given: ftp://host:port/ followed by the remote name, percent-encoded
    // byte by byte except for unreserved characters and "/". Empty when the host is not a plain
    // host name or address.
    static std::string url(const std::string &host, int port, const std::string &remoteName);
};
