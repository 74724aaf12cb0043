/*
 * Builds the list of places to ask for the public address. Each Source pairs a URL with a function
 * that turns the fetched page into an address or nothing, plus the texts for failures; fetching is
 * left to the caller. The two title hosts are read by the markers around the address, while a
 * fallback page must hold an address alone.
 */
#include "presence/WanAddress.h"

#include "platform/HostPort.h"
#include "platform/Ipv4.h"
#include "presence/ParseString.h"
#include "presence/WebAddress.h"

namespace WanAddress {

namespace {

constexpr std::string_view WhiteSpace = " \t\r\n\v\f";
constexpr std::string_view Blanks = " \t";

std::string_view trimmed(std::string_view text, std::string_view blanks)
{
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    // For " a b " the first kept character is at 1 and the last at 3, so the length is 3 - 1 + 1 =
    // 3.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace

std::string rootUrl(const std::string &hostSetting)
{
    const auto setting = HostPort::parse(hostSetting);
    return setting ? "http://" + setting->authority() + "/" : std::string();
}

std::optional<std::string> accept(const std::string &page, const Service &service)
{
    std::string cut;
    ExtractBetween(page, service.startMarker, service.endMarker, cut);
    // Only the length of the cut is checked, not its form, unlike acceptPlain(), which insists on
    // an IPv4 address.
    if (page == FetchFailed || cut.size() < ShortestAddress || cut.size() > LongestAddress)
        return std::nullopt;
    return cut;
}

std::vector<Source> titleSources(const std::string &firstHost, const std::string &secondHost)
{
    auto titleSource = [](const std::string &host, const Service &service) {
        Source source;
        source.url = rootUrl(host);
        // `service` is captured by value, because the reader is called after this function has
        // returned.
        source.read = [service](const std::string &page) { return accept(page, service); };
        source.name = host;
        source.unusable = host.empty() ? "not set" : "not a host name or host:port, not asked";
        source.noAddress = "no address in its title";
        return source;
    };
    return {titleSource(firstHost, FirstService), titleSource(secondHost, SecondService)};
}

bool isDottedDecimal(std::string_view text)
{
    return Ipv4::parse(text).has_value();
}

std::optional<std::string> acceptPlain(const std::string &page)
{
    if (page == FetchFailed)
        return std::nullopt;
    const std::string_view body = trimmed(page, WhiteSpace);
    if (!isDottedDecimal(body))
        return std::nullopt;
    return std::string(body);
}

std::string fallbackUrl(std::string_view entry)
{
    return WebAddress::accepted(trimmed(entry, Blanks));
}

std::vector<Source> fallbackSources(std::string_view list)
{
    std::vector<Source> sources;
    while (true) {
        // Without a comma substr() takes the whole rest, so the last entry is handled before the
        // return. "a,,b" gives two sources, as blank entries are skipped.
        const size_t comma = list.find(',');
        const std::string_view entry = trimmed(list.substr(0, comma), Blanks);
        if (!entry.empty()) {
            Source source;
            // An entry that is no accepted address still becomes a source, so it can be reported
            // by name.
            source.url = fallbackUrl(entry);
            source.read = acceptPlain;
            source.name = std::string(entry);
            source.unusable = "not an http:// or https:// address, not asked";
            source.noAddress = "the body is not an IPv4 address alone";
            sources.push_back(std::move(source));
        }
        if (comma == std::string_view::npos)
            return sources;
        list.remove_prefix(comma + 1);
    }
}

std::vector<Source> allSources(const std::string &firstHost, const std::string &secondHost,
                               std::string_view fallbacks)
{
    // Order is kept: the two title hosts first, then the fallbacks as listed.
    std::vector<Source> sources = titleSources(firstHost, secondHost);
    for (Source &fallback : fallbackSources(fallbacks))
        sources.push_back(std::move(fallback));
    return sources;
}

} // namespace WanAddress
