#include "presence/Invitation.h"

#include "presence/WebAddress.h"

#include "platform/PercentEncoding.h"

#include <cctype>
#include <cstdint>

namespace Invitation {

namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        // std::tolower is undefined for a negative char, hence the casts.
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

// Characters a name may not hold: the C0 and C1 controls and DEL, the line and paragraph
// separators, and the marks that change the direction text is shown in (a name could otherwise
// turn round the text that follows it).
bool forbidden(uint32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x200e || c == 0x200f || c == 0x2028
        || c == 0x2029 || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0xfeff;
}

Reading refused(std::string why)
{
    return Reading{std::nullopt, std::move(why)};
}

} // namespace

bool isLink(std::string_view text)
{
    return startsWithNoCase(text, Scheme);
}

std::optional<std::string> refusedName(std::string_view name)
{
    size_t characters = 0;
    for (size_t i = 0; i < name.size();) {
        // The lead byte gives the length and the top bits of the character. 0x80 to 0xbf only
        // continue a character, and 0xc0 and 0xc1 could only start overlong forms, so no check of
        // two-byte values is needed below.
        const auto lead = static_cast<unsigned char>(name[i]);
        uint32_t c = 0;
        size_t length = 0;
        if (lead < 0x80) {
            c = lead;
            length = 1;
        } else if (lead >= 0xc2 && lead <= 0xdf) {
            c = lead & 0x1f;
            length = 2;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            c = lead & 0x0f;
            length = 3;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            c = lead & 0x07;
            length = 4;
        } else {
            return std::string("its name is not UTF-8 text");
        }
        if (i + length > name.size())
            return std::string("its name is not UTF-8 text");
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(name[i + k]);
            if ((next & 0xc0) != 0x80)
                return std::string("its name is not UTF-8 text");
            // Each further byte adds six bits: E2 80 AE grows from 0x2 to 0x80 to 0x202E, which
            // forbidden() then refuses.
            c = (c << 6) | (next & 0x3f);
        }
        // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
        if ((length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10ffff))
            || (c >= 0xd800 && c <= 0xdfff))
            return std::string("its name is not UTF-8 text");
        if (forbidden(c))
            return std::string("its name holds a control character");
        i += length;
        ++characters;
    }
    // Counts characters, not bytes: 64 four-byte characters fit, though they take 256 bytes. An
    // empty name passes.
    if (characters > LongestName)
        return "its name is longer than " + std::to_string(LongestName) + " characters";
    return std::nullopt;
}

Reading read(std::string_view text)
{
    if (!isLink(text))
        return refused("it does not begin with dorvane:");
    if (text.size() > LongestLink)
        return refused("it is longer than " + std::to_string(LongestLink) + " characters");
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= ' ' || c >= 0x7f)
            return refused("it holds a blank, a control character or a character that is not encoded");
    }
    std::string_view rest = text.substr(Scheme.size());
    // "dorvane://add?..." is the same link, as some programs write it.
    if (rest.substr(0, 2) == "//")
        rest.remove_prefix(2);
    const size_t question = rest.find('?');
    const std::string_view action = rest.substr(0, question);
    if (!startsWithNoCase(action, "add") || action.size() != 3)
        return refused("it asks for something other than adding a friend");
    if (rest.find('#') != std::string_view::npos)
        return refused("it holds a fragment (#)");
    std::string_view query = question == std::string_view::npos ? std::string_view() : rest.substr(question + 1);

    std::optional<std::string> url;
    std::optional<std::string> name;
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty())
            continue;
        const size_t equals = pair.find('=');
        const std::string_view key = pair.substr(0, equals);
        const std::string_view value = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
        std::optional<std::string> *slot = key == "url" ? &url : key == "name" ? &name : nullptr;
        if (!slot)
            continue; // a later version's addition
        if (slot->has_value())
            return refused("it gives its " + std::string(key) + " twice");
        auto bytes = PercentEncoding::decoded(value);
        if (!bytes)
            return refused("its " + std::string(key) + " holds a % that is not followed by two hexadecimal digits");
        *slot = std::move(*bytes);
    }
    if (!url || url->empty())
        return refused("it names no address");
    std::string address = WebAddress::accepted(*url);
    if (address.empty())
        return refused("its address is not an http:// or https:// address");
    if (address.size() > LongestAddress)
        return refused("its address is longer than " + std::to_string(LongestAddress) + " characters");
    if (!name)
        name.emplace();
    if (auto why = refusedName(*name))
        return refused(*why);
    return Reading{Link{std::move(address), std::move(*name)}, {}};
}

std::string make(std::string_view url, std::string_view name)
{
    const std::string address = WebAddress::accepted(url);
    if (address.empty() || address.size() > LongestAddress || refusedName(name))
        return {};
    std::string link(Scheme);
    link += "add?url=";
    PercentEncoding::append(link, address);
    if (!name.empty()) {
        link += "&name=";
        PercentEncoding::append(link, name);
    }
    return link;
}

} // namespace Invitation
