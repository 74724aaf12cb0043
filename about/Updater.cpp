#include "about/Updater.h"

#include "platform/Dialogs.h"
#include "platform/Pump.h"
#include "platform/Shell.h"

#include <QString>

#include <cctype>

namespace {

// Checkers alive now; never more than one.
int UpdaterCount = 0;

QString fromText8(const std::string &text)
{
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

bool isNameChar(unsigned char c)
{
    return std::isalnum(c) || c == '-' || c == '.' || c == '_';
}

bool isIpv6Char(unsigned char c)
{
    return std::isxdigit(c) || c == ':' || c == '.';
}

// Splits "name", "name:port", "[v6]" or "[v6]:port"; false when the text is none of those.
bool splitHost(const std::string &host, std::string &name, std::string &port)
{
    std::string rest;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string::npos || close < 2)
            return false;
        name = host.substr(0, close + 1);
        for (size_t i = 1; i < close; ++i) {
            if (!isIpv6Char(static_cast<unsigned char>(host[i])))
                return false;
        }
        rest = host.substr(close + 1);
    } else {
        const auto colon = host.find(':');
        name = host.substr(0, colon);
        if (name.empty())
            return false;
        for (unsigned char c : name) {
            if (!isNameChar(c))
                return false;
        }
        rest = colon == std::string::npos ? std::string() : host.substr(colon);
    }
    port.clear();
    if (rest.empty())
        return true;
    if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6)
        return false;
    port = rest.substr(1);
    for (unsigned char c : port) {
        if (!std::isdigit(c))
            return false;
    }
    const int value = std::stoi(port);
    return value >= 1 && value <= 65535;
}

} // namespace

namespace UpdaterRules {

bool IsPlainHost(const std::string &host)
{
    std::string name, port;
    return splitHost(host, name, port);
}

std::string PageAddress(const std::string &host, const std::string &path, int port)
{
    std::string name, ownPort;
    if (splitHost(host, name, ownPort) && !ownPort.empty())
        return "http://" + host + "/" + path;
    return "http://" + host + ":" + std::to_string(port) + "/" + path;
}

std::optional<std::string> FailureText(const HttpResult &result)
{
    std::string reason;
    if (result.ok && !result.hasLocation)
        return std::nullopt;
    // A 2xx reply that points elsewhere counts as a failure, like any redirect.
    reason = result.ok ? result.statusText : result.error;
    if (reason == "404 Not Found")
        return "Server Down. Retry later. Error : " + reason;
    return "You are Offline. Connect to internet and retry. Error : " + reason;
}

Verdict Judge(const std::string &versionText, const std::string &body)
{
    if (body.empty())
        return Verdict::Silent;
    return body == versionText ? Verdict::NoUpdates : Verdict::UpdateFound;
}

std::string UpdateOffer(const std::string &body)
{
    return "Update Found. Version :" + body + "\r" + "Update Now ?";
}

} // namespace UpdaterRules

TUpdater::TUpdater(QWidget *owner) : Owner(owner)
{
    ++UpdaterCount;
}

TUpdater::~TUpdater()
{
    --UpdaterCount;
}

int TUpdater::Count()
{
    return UpdaterCount;
}

std::string TUpdater::FetchPage(const std::string &host, const std::string &path, int port)
{
    HttpResult result;
    if (UpdaterRules::IsPlainHost(host)) {
        const std::string address = UpdaterRules::PageAddress(host, path, port);
        const HttpLimits limits = Limits;
        auto fetched = Pump::run<HttpResult>([address, limits]() { return HttpClient::get(address, limits); });
        if (!fetched)
            return {}; // the program is ending; nobody is left to tell
        result = std::move(*fetched);
    } else {
        // A host setting that would change more than the host is not sent anywhere.
        result.error = "Bad host name: " + host;
    }
    if (const auto failure = UpdaterRules::FailureText(result)) {
        Dialogs::information(Owner, fromText8(*failure));
        return {};
    }
    return result.body;
}

void TUpdater::CheckVersion(const std::string &versionText, const std::string &host,
                            const std::string &pagePath, const std::string &softwarePageUrl)
{
    const std::string body = FetchPage(host, pagePath, VersionPort);
    switch (UpdaterRules::Judge(versionText, body)) {
    case UpdaterRules::Verdict::Silent:
        return;
    case UpdaterRules::Verdict::NoUpdates:
        Dialogs::plain(Owner, QString::fromLatin1(NoUpdatesText));
        return;
    case UpdaterRules::Verdict::UpdateFound:
        if (Dialogs::ask(Owner, Dialogs::appTitle(), fromText8(UpdaterRules::UpdateOffer(body)))
            == Dialogs::Answer::Yes)
            Shell::openUrl(fromText8(softwarePageUrl));
        return;
    }
}

std::unique_ptr<TUpdater> NewUpdater(QWidget *owner)
{
    if (TUpdater::Count() > 0) {
        Dialogs::plain(owner, QString::fromLatin1(MaxUpdatersText));
        return nullptr;
    }
    return std::make_unique<TUpdater>(owner);
}
