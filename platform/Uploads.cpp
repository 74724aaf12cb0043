// The upload protocols and the uploader that carries each: the one place where a protocol is
// chosen. A new protocol is its name in UploadProtocol, one row below, and its uploader's file.

#include "platform/Upload.h"

#include "platform/FtpUploader.h"
#include "platform/SftpUploader.h"
#include "platform/UploadTransfer.h"
#include "platform/WebDavUploader.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace {

struct Protocol {
    UploadProtocol protocol;
    const char *name;     // as the settings and the window spell it
    int defaultPort;
    bool dataConnection;  // FTP's second connection ("Passive Mode")
    ServerProof proof;    // what the server shows to be trusted
    UploadResult (*upload)(const UploadJob &, const UploadLimits &, const std::atomic<bool> *);
    std::string (*url)(const std::string &host, int port, const std::string &remoteName);
    // The web address at which the server itself serves what was uploaded, where that is the
    // upload's own address (WebDAV); null for none.
    std::string (*webAddress)(const std::string &host, int port, const std::string &remoteName);
};

constexpr Protocol Table[] = {
    {UploadProtocol::Ftp, "FTP", 21, true, ServerProof::None, &FtpUploader::upload, &FtpUploader::url, nullptr},
    {UploadProtocol::Ftps, "FTPS", 21, true, ServerProof::Certificate, &FtpUploader::upload, &FtpUploader::url, nullptr},
    {UploadProtocol::Sftp, "SFTP", 22, false, ServerProof::HostKey, &SftpUploader::upload, &SftpUploader::url, nullptr},
    {UploadProtocol::WebDav, "WebDAV", 443, false, ServerProof::Certificate, &WebDavUploader::upload, &WebDavUploader::url,
     &WebDavUploader::webAddress},
};

const Protocol &row(UploadProtocol protocol)
{
    for (const Protocol &p : Table) {
        if (p.protocol == protocol)
            return p;
    }
    return Table[0];
}

constexpr auto Listed = []() {
    std::array<UploadProtocol, std::size(Table)> list{};
    for (size_t i = 0; i < list.size(); ++i)
        list[i] = Table[i].protocol;
    return list;
}();

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

} // namespace

namespace Protocols {

const std::span<const UploadProtocol> All(Listed);

const char *name(UploadProtocol protocol)
{
    return row(protocol).name;
}

std::optional<UploadProtocol> fromName(std::string_view text)
{
    for (const Protocol &p : Table) {
        const std::string_view known = p.name;
        if (text.size() == known.size()
            && std::equal(text.begin(), text.end(), known.begin(), [](char a, char b) {
                   return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
               }))
            return p.protocol;
    }
    return std::nullopt;
}

int defaultPort(UploadProtocol protocol)
{
    return row(protocol).defaultPort;
}

bool hasDataConnection(UploadProtocol protocol)
{
    return row(protocol).dataConnection;
}

ServerProof proof(UploadProtocol protocol)
{
    return row(protocol).proof;
}

int portAfterSwitch(UploadProtocol from, UploadProtocol to, int port)
{
    return port == defaultPort(from) ? defaultPort(to) : port;
}

} // namespace Protocols

namespace Uploads {

UploadResult upload(const UploadJob &job, const UploadLimits &limits, const std::atomic<bool> *cancel)
{
    return row(job.protocol).upload(job, limits, cancel);
}

std::string url(UploadProtocol protocol, const std::string &host, int port, const std::string &remoteName)
{
    return row(protocol).url(host, port, remoteName);
}

std::string webAddress(UploadProtocol protocol, const std::string &host, int port, const std::string &remoteName)
{
    const Protocol &p = row(protocol);
    return p.webAddress ? p.webAddress(host, port, remoteName) : std::string();
}

std::string serverPath(const std::string &remoteName)
{
    std::string path = remoteName;
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

std::string serverName(UploadProtocol protocol, const std::string &host, int port)
{
    if (UploadTransfer::authority(host, port).empty())
        return {};
    return lower(Protocols::name(protocol)) + "://" + lower(host) + ":" + std::to_string(port);
}

} // namespace Uploads
