#include "presence/WanAddress.h"

#include "platform/HostPort.h"
#include "platform/HttpClient.h"
#include "presence/ParseString.h"

namespace WanAddress {

std::string rootUrl(const std::string &hostSetting)
{
    const auto setting = HostPort::parse(hostSetting);
    return setting ? "http://" + setting->authority() + "/" : std::string();
}

std::optional<std::string> accept(const std::string &page, const Service &service)
{
    std::string cut;
    ExtractBetween(page, service.startMarker, service.endMarker, cut);
    if (page == FetchFailed || cut.size() < ShortestAddress || cut.size() > LongestAddress)
        return std::nullopt;
    return cut;
}

std::string fetchPage(const std::string &hostSetting)
{
    const std::string url = rootUrl(hostSetting);
    if (url.empty())
        return FetchFailed;
    return Presence::fetchResult(HttpClient::get(url));
}

Outcome discover(const std::string &firstHost, const std::string &secondHost,
                 const std::function<std::string(const std::string &)> &fetch)
{
    if (auto address = accept(fetch(firstHost), FirstService))
        return {std::move(*address), true};
    if (auto address = accept(fetch(secondHost), SecondService))
        return {std::move(*address), true};
    return {Offline, false};
}

} // namespace WanAddress
