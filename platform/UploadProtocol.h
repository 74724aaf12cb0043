#pragma once
// The ways the presence file reaches the web space (plain FTP, FTP over explicit TLS, SFTP over
// SSH, WebDAV over HTTPS), with their names as the settings and the window spell them, their
// ports and what their servers show to be trusted. One table holds them with the uploader that
// carries each (platform/Uploads.cpp): a new protocol is a name here and a row there.

#include "platform/ServerKey.h"

#include <optional>
#include <span>
#include <string_view>

enum class UploadProtocol { Ftp, Ftps, Sftp, WebDav };

namespace Protocols {

// Every protocol, in the table's order (the window's list).
extern const std::span<const UploadProtocol> All;

// "FTP", "FTPS", "SFTP", "WebDAV".
const char *name(UploadProtocol protocol);

// A name in any letter case, without blanks; nothing for any other text.
std::optional<UploadProtocol> fromName(std::string_view text);

int defaultPort(UploadProtocol protocol);

// Whether "Passive Mode" means anything: FTP and FTPS have a data connection, SFTP and WebDAV
// have none.
bool hasDataConnection(UploadProtocol protocol);

// What the server shows to be trusted before the login goes out: nothing (FTP), a certificate
// (FTPS, WebDAV), a host key (SFTP). Only a protocol whose server shows one has an accepted key.
ServerProof proof(UploadProtocol protocol);

// The port once the protocol changes from `from` to `to`: a port still at the old protocol's
// default follows the new one's; a port the user chose stays.
int portAfterSwitch(UploadProtocol from, UploadProtocol to, int port);

} // namespace Protocols
