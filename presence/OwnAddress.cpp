/*
 * Turns the typed text into an address once, in setText(), and lets the other methods work from
 * the stored pair: an empty Address beside a filled Text means the text was rejected, both empty
 * means nothing was typed. The read-back answers later through setLine(), so a change of address
 * has to drop the check under way along with its line.
 */
#include "presence/OwnAddress.h"

#include "presence/AddressGuess.h"
#include "presence/Invitation.h"
#include "presence/WebAddress.h"

OwnAddress::OwnAddress(Network &network, QObject *parent) : QObject(parent), Checker(network)
{
}

void OwnAddress::setText(const std::string &text)
{
    if (text == Text)
        return;
    Text = text;
    std::string address = WebAddress::accepted(text);
    // An address longer than an invitation can carry counts as no address, so problem() reports it
    // and no link is tried.
    if (address.size() > Invitation::LongestAddress)
        address.clear();
    if (address != Address) {
        // A line about another address no longer says anything about this one.
        Checker.drop();
        // Stored before setLine(), whose signal may bring a listener straight back to address().
        Address = address;
        setLine({});
    }
    emit changed();
}

std::string OwnAddress::problem() const
{
    if (Text.empty() || !Address.empty())
        return {};
    return "\"" + Text.substr(0, 80) + (Text.size() > 80 ? "..." : "")
        + "\" is not an http:// or https:// web address that friends' programs can read";
}

void OwnAddress::setUpload(const std::string &host, const std::string &remoteName)
{
    if (host == Host && remoteName == RemoteName)
        return;
    Host = host;
    RemoteName = remoteName;
    emit changed();
}

std::optional<std::string> OwnAddress::proposal() const
{
    if (!Text.empty())
        return std::nullopt;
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
    if (Address.empty()) {
        // Nothing typed: nothing to read, and nothing to say under a status that is the upload's.
        Checker.drop();
        setLine(Text.empty() ? std::string() : problem() + ", so what friends read was not checked");
        return;
    }
    // Set before the check starts, so that the outcome replaces this line and not the other way
    // round.
    setLine("reading your record back from " + Address + " as a friend's program does...");
    Checker.check(Address, record, limits, [this](const ReadBack::Outcome &outcome) { setLine(outcome.text); });
}

void OwnAddress::setLine(const std::string &line)
{
    if (line == Line)
        return;
    Line = line;
    emit lineChanged();
}
