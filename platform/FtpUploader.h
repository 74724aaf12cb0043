#pragma once
// The uploader of FTP and FTPS (platform/Uploads.cpp chooses it): log in, binary type, one data
// connection, passive PASV or active PORT, STOR under one remote name with no directory changes,
// replacing the file; FTPS the same inside explicit TLS (AUTH TLS, and the data connection
// protected too), the server's certificate judged before the login (platform/ServerTrust). Every
// exchange, the handshakes and the closing QUIT included, ends within its total time limit.

#include "platform/Upload.h"

#include <atomic>
#include <string>
#include <string_view>

// An FTP server's replies as the uploader reads them from what libcurl hands over of what the
// server says (never what is sent to it, which holds the password): the last reply, the last
// refusal, and whether the file was stored.
struct FtpReplies {
    std::string last;          // the last reply line ("ddd text")
    std::string lastRefusal;   // the last reply line with a code of 400 or more
    bool transferring = false; // a 1xx reply opened the data transfer
    bool stored = false;       // then 226 or 250 confirmed it

    // Reads what the server said: lines ended by LF or CR LF (the last one may lack its end),
    // empty lines skipped. True when this confirmed the file stored, the first time it did.
    bool read(std::string_view said);
    // One line without its line end. Only the last line of a reply reads "ddd text" (or "ddd"
    // alone); the others ("ddd-text", free text) are passed over.
    bool take(std::string_view line);
};

class FtpUploader
{
public:
    // Once the server has confirmed the file stored, its answer to QUIT is waited for this long.
    static constexpr long QuitGraceMs = 2000;

    // Blocking: run it through Network (Uploads::upload). The exchange gives up soon after
    // `cancel` is set.
    static UploadResult upload(const UploadJob &job, const UploadLimits &limits = {},
                               const std::atomic<bool> *cancel = nullptr);

    // Whether the libcurl in use protects an active data connection by TLS (7.87 and 7.88 do
    // not); FTPS in active mode is refused where it does not.
    static bool activeFtpsWorks();

    // The URL libcurl is given: ftp://host:port/ followed by the remote name as the server is
    // asked for it, percent-encoded (UploadTransfer::encodedPath); the same for FTPS. Empty when
    // the host is not a plain host name or address.
    static std::string url(const std::string &host, int port, const std::string &remoteName);
};
