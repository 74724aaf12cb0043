#include "presence/OwnAddress.h"

#include "platform/Upload.h"
#include "presence/AddressGuess.h"
#include "presence/Invitation.h"
#include "presence/WebAddress.h"

OwnAddress::OwnAddress(Network &network, QObject *parent) : QObject(parent), Checker(network)
{
    Pause.setSingleShot(true);
    Pause.setInterval(RecheckPauseMs);
    connect(&Pause, &QTimer::timeout, this, &OwnAddress::readBack);
}

void OwnAddress::setText(const std::string &text)
{
    if (text == Text)
        return;
    Text = text;
    std::string address = WebAddress::accepted(text);
    if (address.size() > Invitation::LongestAddress)
        address.clear();
    if (address != Address) {
        // A line about another address no longer says anything about this one.
        Checker.drop();
        Address = address;
        setLine({});
    }
    // What friends read at the new address is known soon, not at the next upload.
    if (Checker.anyUpload())
        Pause.start();
    emit changed();
}

std::string OwnAddress::problem() const
{
    if (Text.empty() || !Address.empty())
        return {};
    return "\"" + Text.substr(0, 80) + (Text.size() > 80 ? "..." : "")
        + "\" is not an http:// or https:// web address that friends' programs can read";
}

void OwnAddress::setUpload(const std::string &host, const std::string &path, const std::string &fileName,
                           UploadProtocol protocol, int port)
{
    const std::string remoteName = Uploads::serverPath(path + fileName);
    if (host == Host && path == Path && remoteName == RemoteName && protocol == Protocol && port == Port)
        return;
    Host = host;
    Path = path;
    RemoteName = remoteName;
    Protocol = protocol;
    Port = port;
    emit changed();
}

bool OwnAddress::pathNamesNoFolder() const
{
    return !Path.empty() && Path.back() != '/' && Path.back() != '\\';
}

std::string OwnAddress::pathHint() const
{
    if (!pathNamesNoFolder())
        return PathExample;
    // A name too long for the line keeps its two ends, cut between characters.
    constexpr size_t Longest = 60;
    std::string name = RemoteName;
    if (name.size() > Longest) {
        const auto inside = [&](size_t at) { return (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80; };
        size_t head = Longest / 2 - 2;
        size_t tail = name.size() - (Longest / 2 - 1);
        while (head > 0 && inside(head))
            --head;
        while (tail < name.size() && inside(tail))
            ++tail;
        name = name.substr(0, head) + "..." + name.substr(tail);
    }
    return "the file goes to " + name + "; end Path with / for a folder";
}

std::optional<std::string> OwnAddress::proposal() const
{
    if (!Text.empty())
        return std::nullopt;
    if (std::string served = Uploads::webAddress(Protocol, Host, Port, RemoteName); !served.empty())
        return served;
    return AddressGuess::propose(Host, RemoteName);
}

bool OwnAddress::takeProposal()
{
    const auto proposed = proposal();
    if (!proposed)
        return false;
    setText(*proposed);
    return true;
}

std::string OwnAddress::invitation(const std::string &nickname) const
{
    if (Address.empty())
        return {};
    std::string link = Invitation::make(Address, nickname);
    if (link.empty())
        link = Invitation::make(Address, {});
    return link;
}

std::string OwnAddress::clipboardText(const std::string &nickname) const
{
    if (Address.empty())
        return {};
    return Address + "\n" + invitation(nickname);
}

void OwnAddress::uploaded(const std::string &record, const HttpLimits &limits)
{
    Checker.uploaded(record);
    Limits = limits;
    readBack();
}

void OwnAddress::readBack()
{
    Pause.stop();
    if (Address.empty()) {
        // Nothing typed: nothing to read, and nothing to say under a status that is the upload's.
        Checker.drop();
        setLine(Text.empty() ? std::string() : problem() + ", so what friends read was not checked");
        return;
    }
    setLine("reading your record back from " + Address + " as a friend's program does...");
    Checker.check(Address, Limits, [this](const ReadBack::Outcome &outcome) { setLine(outcome.text); });
}

void OwnAddress::setLine(const std::string &line)
{
    if (line == Line)
        return;
    Line = line;
    emit lineChanged();
}
