#pragma once
// The three ways the presence file reaches the web space: plain FTP, FTP over explicit TLS, and
// SFTP over SSH, with their names as the settings and the window spell them and their ports.

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>

enum class UploadProtocol { Ftp, Ftps, Sftp };

namespace Protocols {

inline constexpr UploadProtocol All[] = {UploadProtocol::Ftp, UploadProtocol::Ftps, UploadProtocol::Sftp};

inline const char *name(UploadProtocol protocol)
{
    switch (protocol) {
    case UploadProtocol::Ftps: return "FTPS";
    case UploadProtocol::Sftp: return "SFTP";
    case UploadProtocol::Ftp: break;
    }
    return "FTP";
}

// A name in any letter case, without blanks; nothing for any other text.
inline std::optional<UploadProtocol> fromName(std::string_view text)
{
    for (const UploadProtocol protocol : All) {
        const std::string_view known = name(protocol);
        if (text.size() == known.size()
            && std::equal(text.begin(), text.end(), known.begin(), [](char a, char b) {
                   return std::toupper(static_cast<unsigned char>(a)) == b;
               }))
            return protocol;
    }
    return std::nullopt;
}

inline int defaultPort(UploadProtocol protocol)
{
    return protocol == UploadProtocol::Sftp ? 22 : 21;
}

// Whether "Passive Mode" means anything: FTP and FTPS have a data connection, SFTP has none.
inline bool hasDataConnection(UploadProtocol protocol)
{
    return protocol != UploadProtocol::Sftp;
}

// The port once the protocol changes from `from` to `to`: a port still at the old protocol's
// default follows the new one's; a port the user chose stays.
inline int portAfterSwitch(UploadProtocol from, UploadProtocol to, int port)
{
    return port == defaultPort(from) ? defaultPort(to) : port;
}

} // namespace Protocols
