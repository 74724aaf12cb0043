#pragma once
// The presence record's codec: the one-line record two installations exchange,
// "Ip: ADDRESS:PORT NickName: NICK::". This is the one place that knows its tags: it composes the
// record the publisher uploads, writes the file that holds it, and reads what a friend's server
// gave back into what his row shows (SplitPresenceRecord for a page, ReadPresenceRecord for a
// fetch) and whether the address read says he is offline. No reader looks into a page itself.
//
// A check of a record (a signature, say) goes into ReadPresenceRecord: a record that fails it
// reads as no record, so the friends list, the read-back and everything after them take only
// what was checked.

#include "presence/SitesList.h"

#include <optional>
#include <string>
#include <string_view>

struct HttpResult;

namespace Presence {
inline constexpr const char *AddressTag = "Ip: ";
inline constexpr const char *NickNameTag = " NickName: ";
inline constexpr const char *Terminator = "::";
// The address a record carries when the publisher has none (and shows in "Wan Ip").
inline constexpr const char *Offline = "OFFLINE";

// Files of the program that share the working directory's name space with the presence file.
inline constexpr const char *OwnFiles[] = {SitesList::FileName, "settings.ini", "password.key"};

// Why `name` cannot name the presence file, or nothing when it can. The presence file is a bare
// name in the working directory: no folder (no "/" or "\"), not "." or "..", no NUL, and none of
// the program's own files (compared without regard to case).
std::optional<std::string> refusedFileName(const std::string &name);
} // namespace Presence

// AddressTag, address ":" port, NickNameTag, nickname, Terminator, without a line end.
std::string ComposePresenceRecord(const std::string &address, int port, const std::string &nickname);

// Replaces the file by one holding the record and CR LF (SafeFile::replace: on any failure the
// old file stays as it was). Throws FileError when it cannot.
void WritePresenceFile(const std::string &fileName, const std::string &record);

// What a reader takes from a fetched presence file.
struct PresenceView {
    std::string addressWithPort;
    std::string nickname;
};

// A page read as a record: the address with its port stands between the last AddressTag and the
// last NickNameTag less its closing blank, the nickname between the last NickNameTag less its
// opening blank and the last Terminator; a part whose opening tag is missing is empty (a page that
// is no record gives two empty parts).
PresenceView SplitPresenceRecord(std::string_view fetched);

// A fetch of a presence file as a friend's row takes it.
struct PresenceReading {
    // The fetch gave a page: a 2xx reply whose body arrived whole, and not a page that reads only
    // the failed fetch's word ("ERROR").
    bool answered = false;
    // What the page splits into; two empty parts when the fetch failed.
    PresenceView view;
};
PresenceReading ReadPresenceRecord(const HttpResult &fetch);

// Whether an address read from a record says its publisher is offline: it begins with Offline
// (case-sensitive), as the record of a publisher that found no address or has gone offline does.
bool IsOfflineAddress(std::string_view addressWithPort);
