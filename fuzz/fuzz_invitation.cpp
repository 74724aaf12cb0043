// The invitation link: whatever a link holds, what is taken from it is an address the program
// fetches as it stands and a name without control characters, within their limits, and the link
// the program makes for them reads back the same; every link made for any address and name reads
// back as made.

#include "FuzzCheck.h"

#include "presence/Invitation.h"
#include "presence/WebAddress.h"

namespace {

bool visibleAscii(const std::string &text)
{
    for (const unsigned char c : text) {
        if (c <= ' ' || c >= 0x7f)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 2 * Invitation::LongestLink)
        return 0;
    Fuzz::Input input(data, size);
    const bool asLink = input.byte() & 1;
    if (asLink) {
        // The rest is a link, with the scheme put in front half of the time.
        const std::string_view rest = input.rest();
        const std::string text = (rest.size() & 1) ? std::string(Invitation::Scheme) + std::string(rest) : std::string(rest);
        const Invitation::Reading reading = Invitation::read(text);
        FUZZ_CHECK(reading.link.has_value() == reading.refusal.empty());
        if (!reading.link)
            return 0;
        const Invitation::Link &link = *reading.link;
        FUZZ_CHECK(Invitation::isLink(text));
        FUZZ_CHECK(text.size() <= Invitation::LongestLink);
        FUZZ_CHECK(visibleAscii(link.url));
        FUZZ_CHECK(link.url.size() <= Invitation::LongestAddress);
        FUZZ_CHECK(link.url.rfind("http://", 0) == 0 || link.url.rfind("https://", 0) == 0);
        FUZZ_CHECK(WebAddress::accepted(link.url) == link.url);
        FUZZ_CHECK(!Invitation::refusedName(link.name));
        const std::string again = Invitation::make(link.url, link.name);
        FUZZ_CHECK(!again.empty());
        const Invitation::Reading back = Invitation::read(again);
        FUZZ_CHECK(back.link && *back.link == link);
        return 0;
    }
    const std::string url(input.text(255));
    const std::string name(input.rest());
    const std::string link = Invitation::make(url, name);
    if (link.empty())
        return 0;
    FUZZ_CHECK(link.size() <= Invitation::LongestLink);
    FUZZ_CHECK(visibleAscii(link));
    const Invitation::Reading back = Invitation::read(link);
    FUZZ_CHECK(back.link && back.link->url == WebAddress::accepted(url) && back.link->name == name);
    return 0;
}
