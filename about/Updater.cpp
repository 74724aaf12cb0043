#include "about/Updater.h"

#include "platform/Dialogs.h"
#include "platform/HostPort.h"
#include "platform/Network.h"
#include "platform/Shell.h"
#include "platform/Text8.h"

#include <QString>
#include <QTimer>

#include <algorithm>
#include <string_view>

namespace {

// Checkers alive now; never more than one.
int UpdaterCount = 0;

const std::string TooLong = "it is longer than " + std::to_string(LongestVersion) + " bytes";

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
    // Also reached when the host does not parse; FetchPage() turns such hosts away before it asks
    // for an address.
    return "http://" + host + ":" + std::to_string(port) + "/" + path;
}

std::optional<std::string> FailureText(const HttpResult &result)
{
    if (result.ok && !result.hasLocation)
        return std::nullopt;
    // A 2xx reply that points elsewhere counts as a failure, like any redirect.
    std::string reason = result.ok ? result.statusText : result.error;
    if (result.failure == TransferFailure::TooLarge && !result.statusText.empty()) {
        // Given up at the size limit: the reply still said what it was.
        if (result.status >= 200 && result.status <= 299 && !result.hasLocation)
            return NotAVersionText(TooLong);
        reason = result.statusText;
    }
    if (reason == "404 Not Found")
        return "Server Down. Retry later. Error : " + reason;
    return "You are Offline. Connect to internet and retry. Error : " + reason;
}

std::string NotAVersionText(const std::string &why)
{
    return "The version page could not be read as a version: " + why + ".";
}

Reading Read(const std::string &versionText, const std::string &body)
{
    std::string_view version = body;
    if (version.ends_with("\r\n"))
        version.remove_suffix(2);
    else if (version.ends_with('\n') || version.ends_with('\r'))
        version.remove_suffix(1);
    if (version.empty())
        return {Verdict::Silent, {}, {}};
    if (version.size() > LongestVersion)
        return {Verdict::NotAVersion, {}, TooLong};
    const auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; };
    if (std::any_of(version.begin(), version.end(), control))
        return {Verdict::NotAVersion, {}, "it holds control characters"};
    return {version == versionText ? Verdict::NoUpdates : Verdict::UpdateFound, std::string(version), {}};
}

Verdict Judge(const std::string &versionText, const std::string &body)
{
    return Read(versionText, body).verdict;
}

std::string UpdateOffer(const std::string &version)
{
    return "Update Found. Version :" + version + "\r" + "Update Now ?";
}

} // namespace UpdaterRules

TUpdater::TUpdater(Network &net, QWidget *owner, Report report)
    : Net(net), Owner(owner), Reports(std::move(report))
{
    Limits.maxBodyBytes = VersionPageBytes;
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

void TUpdater::show(std::function<void(ReportQueue::Closed)> open, std::function<void()> then)
{
    const QPointer<QObject> alive(&Receiver);
    ReportQueue::Show box = [alive, open = std::move(open), then = std::move(then)](ReportQueue::Closed closed) {
        // The checker has gone while its box waited: nothing is shown.
        if (!alive)
            return closed();
        open([alive, closed = std::move(closed), then]() {
            closed();
            if (alive)
                then();
        });
    };
    if (Reports)
        Reports(std::move(box));
    else
        QTimer::singleShot(0, &Receiver, [box = std::move(box)]() { box([]() {}); });
}

void TUpdater::FetchPage(const std::string &host, const std::string &path, int port,
                         std::function<void(std::string)> done)
{
    auto handle = [this, done = std::move(done)](HttpResult result) {
        if (const auto failure = UpdaterRules::FailureText(result)) {
            show([owner = Owner, text = fromText8(*failure)](ReportQueue::Closed closed) {
                Dialogs::informationLater(owner, text, std::move(closed));
            },
                 [done]() { done({}); });
            return;
        }
        done(std::move(result.body));
    };
    if (!UpdaterRules::IsPlainHost(host)) {
        // A host setting that would change more than the host is not sent anywhere; the answer
        // comes the same way as any other.
        const std::string why = "Bad host name: " + host;
        Net.run<HttpResult>(
            &Receiver,
            [why](const Network::Cancel &) {
                HttpResult refused;
                refused.error = why;
                refused.failure = TransferFailure::Setup;
                refused.reason = why;
                return refused;
            },
            std::move(handle));
        return;
    }
    Net.get(&Receiver, UpdaterRules::PageAddress(host, path, port), Limits, std::move(handle));
}

void TUpdater::CheckVersion(const std::string &versionText, const std::string &host,
                            const std::string &pagePath, const std::string &softwarePageUrl,
                            std::function<void()> finished)
{
    FetchPage(host, pagePath, VersionPort,
              [this, versionText, softwarePageUrl, finished = std::move(finished)](std::string body) {
                  Tell(versionText, body, softwarePageUrl, finished ? finished : std::function<void()>([]() {}));
              });
}

void TUpdater::Tell(const std::string &versionText, const std::string &body, const std::string &softwarePageUrl,
                    const std::function<void()> &finished)
{
    const UpdaterRules::Reading page = UpdaterRules::Read(versionText, body);
    const QPointer<QWidget> owner = Owner;
    switch (page.verdict) {
    case UpdaterRules::Verdict::Silent:
        return finished();
    case UpdaterRules::Verdict::NoUpdates:
        return show([owner](ReportQueue::Closed closed) {
            Dialogs::plainLater(owner, QString::fromLatin1(NoUpdatesText), std::move(closed));
        },
                    finished);
    case UpdaterRules::Verdict::NotAVersion:
        return show([owner, text = fromText8(UpdaterRules::NotAVersionText(page.why))](ReportQueue::Closed closed) {
            Dialogs::informationLater(owner, text, std::move(closed));
        },
                    finished);
    case UpdaterRules::Verdict::UpdateFound:
        return show(
            [owner, offer = fromText8(UpdaterRules::UpdateOffer(page.version)),
             url = fromText8(softwarePageUrl)](ReportQueue::Closed closed) {
                Dialogs::askLater(
                    owner, Dialogs::appTitle(), offer, Dialogs::Icon::None,
                    [url, closed = std::move(closed)](Dialogs::Answer answer) {
                        if (answer == Dialogs::Answer::Yes)
                            Shell::openUrl(url);
                        closed();
                    },
                    Dialogs::Answer::Yes);
            },
            finished);
    }
}

std::unique_ptr<TUpdater> NewUpdater(Network &net, QWidget *owner, TUpdater::Report report)
{
    if (TUpdater::Count() > 0) {
        Dialogs::plain(owner, QString::fromLatin1(MaxUpdatersText));
        return nullptr;
    }
    return std::make_unique<TUpdater>(net, owner, std::move(report));
}
