#include "about/Updater.h"

#include "platform/Dialogs.h"
#include "platform/HostPort.h"
#include "platform/Pump.h"
#include "platform/Shell.h"
#include "platform/Text8.h"

#include <QString>

#include <cctype>

namespace {

// Checkers alive now; never more than one.
int UpdaterCount = 0;

} // namespace

namespace UpdaterRules {

bool IsPlainHost(const std::string &host)
{
    return HostPort::parse(host).has_value();
}

std::string PageAddress(const std::string &host, const std::string &path, int port)
{
    const auto setting = HostPort::parse(host);
    if (setting && setting->port)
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
