#pragma once
// The one-line presence record two installations exchange, and the file that holds it.

#include <optional>
#include <string>

namespace Presence {
inline constexpr const char *AddressTag = "Ip: ";
inline constexpr const char *NickNameTag = " NickName: ";
inline constexpr const char *Terminator = "::";
inline constexpr const char *Offline = "OFFLINE";

// Files of the program that share the working directory's name space with the presence file.
inline constexpr const char *OwnFiles[] = {"SitesList.txt", "settings.ini", "password.key"};

// Why `name` cannot name the presence file, or nothing when it can. The presence file is a bare
// name in the working directory: no folder (no "/" or "\"), not "." or "..", no NUL, and none of
// the program's own files (compared without regard to case).
std::optional<std::string> refusedFileName(const std::string &name);
} // namespace Presence

// "Ip: " address ":" port " NickName: " nickname "::", without a line end.
std::string ComposePresenceRecord(const std::string &address, int port, const std::string &nickname);

// Replaces the file by one holding the record and CR LF (SafeFile::replace: on any failure the
// old file stays as it was). Throws FileError when it cannot.
void WritePresenceFile(const std::string &fileName, const std::string &record);

// What a reader takes from a fetched presence file.
struct PresenceView {
    std::string addressWithPort;
    std::string nickname;
};

PresenceView SplitPresenceRecord(const std::string &fetched);
