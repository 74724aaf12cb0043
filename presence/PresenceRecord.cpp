#include "presence/PresenceRecord.h"

#include "platform/SafeFile.h"
#include "presence/FetchResult.h"
#include "presence/ParseString.h"

#include <QFile>

#include <algorithm>
#include <cctype>

namespace Presence {

std::optional<std::string> refusedFileName(const std::string &name)
{
    const std::string quoted = "File Name \"" + name + "\" refused: ";
    // The length 3 keeps the NUL in the set; a name holding one would be cut short there by
    // fopen().
    if (name == "." || name == ".." || name.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
        return quoted + "the presence file takes a bare file name, without a folder";
    const auto sameLetters = [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); };
    for (const std::string own : OwnFiles) {
        if (std::equal(name.begin(), name.end(), own.begin(), own.end(), sameLetters))
            return quoted + "that is one of the program's own files";
    }
    return std::nullopt;
}

} // namespace Presence

namespace {

// The reader's markers, cut from the tags: the address ends where the nickname's tag begins even
// without the blank after its colon, and the nickname begins after the tag even without the blank
// before it.
constexpr std::string_view NickNameTag = Presence::NickNameTag;
constexpr std::string_view AddressEnd = NickNameTag.substr(0, NickNameTag.size() - 1);
constexpr std::string_view NickNameStart = NickNameTag.substr(1);

} // namespace

std::string ComposePresenceRecord(const std::string &address, int port, const std::string &nickname)
{
    return Presence::AddressTag + address + ":" + std::to_string(port) + Presence::NickNameTag
        + nickname + Presence::Terminator;
}

void WritePresenceFile(const std::string &fileName, const std::string &record)
{
    const std::string line = record + "\r\n";
    SafeFile::replace(QFile::decodeName(QByteArray::fromStdString(fileName)),
                      QByteArray(line.data(), static_cast<qsizetype>(line.size())));
}

PresenceView SplitPresenceRecord(std::string_view fetched)
{
    PresenceView view;
    ExtractBetween(fetched, Presence::AddressTag, AddressEnd, view.addressWithPort);
    ExtractBetween(fetched, NickNameStart, Presence::Terminator, view.nickname);
    return view;
}

PresenceReading ReadPresenceRecord(const HttpResult &fetch)
{
    const std::string &page = Presence::pageOf(fetch);
    return {page != Presence::FetchFailed, SplitPresenceRecord(page)};
}

bool IsOfflineAddress(std::string_view addressWithPort)
{
    return addressWithPort.starts_with(Presence::Offline);
}
