#include "presence/WanAddress.h"

#include "platform/HostPort.h"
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

std::vector<Source> titleSources(const std::string &firstHost, const std::string &secondHost)
{
    auto titleSource = [](const std::string &host, const Service &service) {
        Source source;
        source.url = rootUrl(host);
        source.read = [service](const std::string &page) { return accept(page, service); };
        source.name = host;
        source.unusable = host.empty() ? "not set" : "not a host name or host:port, not asked";
        source.noAddress = "no address in its title";
        return source;
    };
    return {titleSource(firstHost, FirstService), titleSource(secondHost, SecondService)};
}

} // namespace WanAddress
