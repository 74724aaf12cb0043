#include "presence/WanAddress.h"

#include "platform/HttpClient.h"
#include "presence/ParseString.h"

#include <cctype>

namespace WanAddress {

namespace {

bool isHostChar(unsigned char c)
{
    return std::isalnum(c) || c == '.' || c == '-' || c == '_';
}

} // namespace

std::string rootUrl(const std::string &hostSetting)
{
    const auto colon = hostSetting.find(':');
    const std::string name = hostSetting.substr(0, colon);
    if (name.empty())
        return {};
    for (const unsigned char c : name) {
        if (!isHostChar(c))
            return {};
    }
    std::string url = "http://" + name;
    if (colon != std::string::npos) {
        const std::string port = hostSetting.substr(colon + 1);
        if (port.empty() || port.size() > 5)
            return {};
        for (const unsigned char c : port) {
            if (!std::isdigit(c))
                return {};
        }
        const long number = std::stol(port);
        if (number < 1 || number > 65535)
            return {};
        url += ":" + std::to_string(number);
    }
    return url + "/";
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
