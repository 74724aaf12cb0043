// The main window's WAN address discovery: the two address-echo services asked in turn on a
// worker thread, the outcome shown in LabelStatusWANIp.
#include "app/UnitMestrel.h"

#include "platform/Background.h"
#include "platform/HttpClient.h"
#include "presence/FetchResult.h"
#include "platform/Text8.h"
#include "presence/WanAddress.h"

#include <QLabel>
#include <QPointer>

// One discovery under way. A second discovery that starts meanwhile (a click on "Go Online" or a
// transmitter tick during the activation's discovery, say) joins it rather than asking the
// services again, and gets the same answer.
struct WanDiscovery {
    Completion done;
    std::string address = WanAddress::Offline;
    std::vector<std::function<void(const std::string &)>> waiting;
};

std::string TFormMestrel::GetPageByHost(const std::string &host)
{
    const std::string url = WanAddress::rootUrl(host);
    if (url.empty())
        return WanAddress::FetchFailed;
    return Presence::fetchResult(HttpClient::fetch(url));
}

void TFormMestrel::discoverWanIpThen(std::function<void(const std::string &)> then)
{
    if (Discovery) {
        Discovery->waiting.push_back(std::move(then));
        return;
    }
    auto job = std::make_shared<WanDiscovery>();
    job->waiting.push_back(std::move(then));
    Discovery = job;
    const std::string first = toText8(wanService1());
    const std::string second = toText8(wanService2());
    QPointer<TFormMestrel> window(this);
    Background::start<WanAddress::Outcome>(
        [first, second]() { return WanAddress::discover(first, second, WanAddress::fetchPage); },
        [window, job](WanAddress::Outcome &&outcome) {
            job->address = outcome.address;
            if (window) {
                window->LabelStatusWANIp->setText(QString::fromLatin1(
                    outcome.found ? WanAddress::ParsedText : WanAddress::FailedText));
                if (window->Discovery == job)
                    window->Discovery.reset();
            }
            job->done.finish();
            for (auto &then : job->waiting)
                then(job->address);
            job->waiting.clear();
        });
}

std::string TFormMestrel::DiscoverWanIp()
{
    auto job = Discovery;
    if (!job) {
        discoverWanIpThen([](const std::string &) {});
        job = Discovery;
    }
    // When the program ends before the services have answered, there is no address to give.
    if (!job->done.wait())
        return WanAddress::Offline;
    return job->address;
}
