// The address-echo page: an address standing alone between the service's markers is taken as it
// stands when friends could call it (not 0/8, 127/8, 169.254/16, 224/4 and above), with a warning
// when it is private or shared; any taken text is 7 to 15 characters cut from the page, a
// dotted-decimal address as the C library's inet_pton reads it, and "ERROR" gives nothing.

#include "AddressOracle.h"
#include "FuzzCheck.h"

#include "presence/WanAddress.h"

#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::Input input(data, size);
    const WanAddress::Service &service = input.byte() % 2 ? WanAddress::SecondService : WanAddress::FirstService;
    const std::string_view before = input.text(64);
    std::string address;
    uint32_t number = 0;
    for (int i = 0; i < 4; ++i) {
        const uint8_t part = input.byte();
        number = (number << 8) | part;
        address += (i ? "." : "") + std::to_string(part);
    }
    const std::string_view after = input.rest();

    const std::string page = std::string(before) + service.startMarker + address + service.endMarker
        + std::string(after);
    if (Fuzz::occurrences(page, service.startMarker) == 1 && Fuzz::occurrences(page, service.endMarker) == 1) {
        const WanAddress::Reading reading = WanAddress::readTitle(page, service);
        FUZZ_CHECK(reading.address == (Fuzz::callable(number) ? std::optional<std::string>(address) : std::nullopt));
        // A refusal says why; a taken address warns exactly when only the same network reaches it.
        FUZZ_CHECK(!reading.why.empty() == (!reading.address || Fuzz::sameNetworkOnly(number)));
    }

    const std::string whole(reinterpret_cast<const char *>(data), size);
    for (const auto *each : {&WanAddress::FirstService, &WanAddress::SecondService}) {
        const auto cut = WanAddress::cutText(whole, *each);
        const auto taken = WanAddress::accept(whole, *each);
        if (cut) {
            FUZZ_CHECK(whole != WanAddress::FetchFailed);
            FUZZ_CHECK(cut->size() >= WanAddress::ShortestAddress && cut->size() <= WanAddress::LongestAddress);
            FUZZ_CHECK(whole.find(std::string(each->startMarker) + *cut) != std::string::npos);
        }
        // Taken: the cut text exactly when it is an address a friend could call.
        const auto read = cut ? Fuzz::pton(*cut) : std::nullopt;
        FUZZ_CHECK(taken.has_value() == (read && Fuzz::callable(*read)));
        if (taken)
            FUZZ_CHECK(*taken == *cut);
        if (!taken)
            FUZZ_CHECK(!WanAddress::readTitle(whole, *each).why.empty());
    }
    FUZZ_CHECK(!WanAddress::accept(WanAddress::FetchFailed, service));
    return 0;
}
