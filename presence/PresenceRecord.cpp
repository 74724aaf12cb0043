#include "presence/PresenceRecord.h"

#include "platform/SafeFile.h"
#include "presence/ParseString.h"

#include <QFile>

#include <algorithm>
#include <cctype>

namespace Presence {

std::optional<std::string> refusedFileName(const std::string &name)
{
    const std::string quoted = "File Name \"" + name + "\" refused: ";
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

PresenceView SplitPresenceRecord(const std::string &fetched)
{
    PresenceView view;
    ExtractBetween(fetched, "Ip: ", " NickName:", view.addressWithPort);
    ExtractBetween(fetched, "NickName: ", "::", view.nickname);
    return view;
}
