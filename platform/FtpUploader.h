#pragma once
// Uploading one local file to the user's web space on libcurl, by FTP (log in, binary type, one
// data connection, passive PASV or active PORT, STOR under one remote name with no directory
// changes, replacing the file), by FTPS (the same inside explicit TLS: AUTH TLS, and the data
// connection protected too) or by SFTP (SSH, password login, the file written in place). The
// server's certificate or host key is checked before the login is sent (platform/ServerTrust.h).
// Every exchange, the handshakes and the closing QUIT included, ends within its total time
// limit. Blocking: run it through Network.

#include "platform/ServerKey.h"
#include "platform/TransferFailure.h"
#include "platform/UploadProtocol.h"

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>

struct FtpUpload {
    UploadProtocol protocol = UploadProtocol::Ftp;
    std::string host;        // a host name or IPv4 address
    int port = 21;           // control port (SSH port for SFTP)
    std::string user;
    std::string password;    // never put into an error text
    bool passive = false;    // FTP and FTPS: PASV when set, PORT otherwise
    std::string remoteName;  // relative to the login folder unless it begins with "/" (or "\":
                             // serverPath)
    std::string localFile;   // the file whose bytes travel
    // FTPS and SFTP: the fingerprint of the certificate or host key the user accepted for this
    // server (ServerKey::fingerprint); empty when none. When set, the server must show exactly
    // that one.
    std::string acceptedKey;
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
    // The certificate or host key the server showed, when that is what stopped the exchange
    // (failure UnknownServerKey or ServerKeyChanged).
    std::optional<ServerKey> serverKey;
};

class FtpUploader
{
public:
    // Once the server has confirmed the file stored, its answer to QUIT is waited for this long.
    static constexpr long QuitGraceMs = 2000;

    // Blocking: run it through Network. The exchange gives up soon after `cancel` is set.
    static FtpResult upload(const FtpUpload &job, const FtpLimits &limits = {},
                            const std::atomic<bool> *cancel = nullptr);

    // Whether the libcurl in use protects an active data connection by TLS (7.87 and 7.88 do
    // not); FTPS in active mode is refused where it does not.
    static bool activeFtpsWorks();

    // The remote name as the server is asked for it: each "\" a folder separator, sent as "/"
    // (FTP and SFTP paths use "/", and a Windows server takes it too), so "rozezizud\" and
    // "ZoziRuva.txt" store rozezizud/ZoziRuva.txt on any server. Nothing else changes.
    static std::string serverPath(const std::string &remoteName);

    // The URL libcurl is given: ftp://host:port/ followed by the remote name as the server is
    // asked for it (serverPath), percent-encoded byte by byte except for unreserved characters
    // and "/". Empty when the host is not a plain host name or address.
    static std::string url(const std::string &host, int port, const std::string &remoteName);
    // The same for each protocol: FTPS as FTP; SFTP as sftp://host:port/~/ followed by the
    // remote name (the login folder, as FTP), or by the name alone when it begins with "/".
    static std::string url(UploadProtocol protocol, const std::string &host, int port,
                           const std::string &remoteName);
};
