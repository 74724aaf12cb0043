#include "presence/WanAddress.h"

#include "platform/HostPort.h"
#include "platform/Ipv4.h"
#include "platform/TransferText.h"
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

Reading judge(const std::string &address)
{
    const auto parsed = Ipv4::parse(address);
    if (!parsed)
        return {std::nullopt, "not an IPv4 address"};
    const Ipv4::Kind kind = Ipv4::classify(*parsed);
    if (kind == Ipv4::Kind::Public)
        return {address, {}};
    const auto block = Ipv4::block(*parsed);
    const std::string what = block ? address + ", a " + block->name + " address (" + block->span + ")" : address;
    if (kind == Ipv4::Kind::Private || kind == Ipv4::Kind::Shared)
        return {address, what + ": only friends on the same network can reach it"};
    return {std::nullopt, "answered " + what + ", which no friend can call"};
}

std::optional<std::string> cutText(const std::string &page, const Service &service)
{
    std::string cut;
    ExtractBetween(page, service.startMarker, service.endMarker, cut);
    if (page == FetchFailed || cut.size() < ShortestAddress || cut.size() > LongestAddress)
        return std::nullopt;
    return cut;
}

Reading readTitle(const std::string &page, const Service &service)
{
    if (page == FetchFailed)
        return {std::nullopt, Presence::readsOnlyFailed()};
    const auto cut = cutText(page, service);
    if (!cut)
        return {std::nullopt, "no address in its title"};
    if (!isDottedDecimal(*cut))
        return {std::nullopt, "its title holds \"" + TransferText::printable(*cut) + "\", not an IPv4 address"};
    return judge(*cut);
}

std::optional<std::string> accept(const std::string &page, const Service &service)
{
    return readTitle(page, service).address;
}

std::vector<Source> titleSources(const std::string &firstHost, const std::string &secondHost)
{
    auto titleSource = [](const std::string &host, const Service &service) {
        Source source;
        source.url = rootUrl(host);
        source.read = [service](const std::string &page) { return readTitle(page, service); };
        source.name = host;
        source.unusable = host.empty() ? "not set" : "not a host name or host:port, not asked";
        return source;
    };
    return {titleSource(firstHost, FirstService), titleSource(secondHost, SecondService)};
}

bool isDottedDecimal(std::string_view text)
{
    return Ipv4::parse(text).has_value();
}

Reading readPlain(const std::string &page)
{
    if (page == FetchFailed)
        return {std::nullopt, Presence::readsOnlyFailed()};
    const std::string_view body = trimmed(page, WhiteSpace);
    if (!isDottedDecimal(body))
        return {std::nullopt, "the body is not an IPv4 address alone"};
    return judge(std::string(body));
}

std::optional<std::string> acceptPlain(const std::string &page)
{
    return readPlain(page).address;
}

std::string fallbackUrl(std::string_view entry)
{
    return WebAddress::accepted(trimmed(entry, Blanks));
}

std::vector<Source> fallbackSources(std::string_view list)
{
    std::vector<Source> sources;
    while (true) {
        const size_t comma = list.find(',');
        const std::string_view entry = trimmed(list.substr(0, comma), Blanks);
        if (!entry.empty()) {
            Source source;
            source.url = fallbackUrl(entry);
            source.read = readPlain;
            source.name = std::string(entry);
            source.unusable = "not an http:// or https:// address, not asked";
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
