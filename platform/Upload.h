#pragma once
// One upload of a local file to the user's web space, whatever the protocol: the job, its limits
// and its result. Uploads::upload hands the job to the uploader of its protocol, chosen in one
// table (platform/Uploads.cpp); each uploader is a file of its own on the same frame
// (platform/UploadTransfer: the checks before anything is sent, the limits, the server's key,
// the reasons every protocol shares). The server's certificate or host key is checked before the
// login is sent (platform/ServerTrust). Blocking: run it through Network::upload.

#include "platform/ServerKey.h"
#include "platform/TransferFailure.h"
#include "platform/UploadProtocol.h"

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>

struct UploadJob {
    UploadProtocol protocol = UploadProtocol::Ftp;
    std::string host;        // a host name or IPv4 address
    int port = 21;           // the server's port (FTP's control port, SSH's for SFTP, HTTPS's for
                             // WebDAV)
    std::string user;
    std::string password;    // never put into an error text
    bool passive = false;    // FTP and FTPS: PASV when set, PORT otherwise
    std::string remoteName;  // relative to the login folder unless it begins with "/" (or "\":
                             // Uploads::serverPath); WebDAV: the path on the server
    std::string localFile;   // the file whose bytes travel
    // The fingerprint of the certificate or host key the user accepted for this server
    // (ServerKey::fingerprint), for a protocol whose server shows one (Protocols::proof); empty
    // when none. When set, the server must show exactly that one.
    std::string acceptedKey;
};

struct UploadLimits {
    long connectTimeoutMs = 10000;  // reaching the server, the handshake and the login included
    long totalTimeoutMs = 30000;    // the whole exchange
    size_t maxFileBytes = 1024 * 1024;
};

struct UploadResult {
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

namespace Uploads {

// Uploads `job` by its protocol's uploader. Blocking: run it through Network. The exchange gives
// up soon after `cancel` is set.
UploadResult upload(const UploadJob &job, const UploadLimits &limits = {},
                    const std::atomic<bool> *cancel = nullptr);

// The address libcurl is given for a job of `protocol` to `host` and `port`, storing
// `remoteName`; empty when the host is not a plain host name or address, or the port is not one.
std::string url(UploadProtocol protocol, const std::string &host, int port, const std::string &remoteName);

// The web address at which the server itself serves the file uploaded by `protocol` to `host` and
// `port` as `remoteName`, where the protocol's upload address is one (WebDAV:
// "https://cloud.example.net/remote.php/dav/files/bob/rozezizud/ZoziRuva.txt"); empty for the
// others, and when the host or port is not one.
std::string webAddress(UploadProtocol protocol, const std::string &host, int port, const std::string &remoteName);

// The remote name as the server is asked for it: each "\" a folder separator, sent as "/"
// (FTP and SFTP paths use "/", and a Windows server takes it too), so "rozezizud\" and
// "ZoziRuva.txt" store rozezizud/ZoziRuva.txt on any server. Nothing else changes.
std::string serverPath(const std::string &remoteName);

// The name under which the key the user accepted for a server is kept: the protocol's name in
// lower case, the host in lower case and the port ("sftp://example.net:22"); empty when the host
// is not a plain host name or address, or the port is not one.
std::string serverName(UploadProtocol protocol, const std::string &host, int port);

} // namespace Uploads
