// The address-echo page: an address standing alone between the service's markers is taken as it
// stands; any taken text is 7 to 15 characters cut from the page, and "ERROR" gives nothing.

#include "FuzzCheck.h"

#include "presence/WanAddress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::Input input(data, size);
    const WanAddress::Service &service = input.byte() % 2 ? WanAddress::SecondService : WanAddress::FirstService;
    const std::string_view before = input.text(64);
    std::string address;
    for (int i = 0; i < 4; ++i)
        address += (i ? "." : "") + std::to_string(input.byte());
    const std::string_view after = input.rest();

    const std::string page = std::string(before) + service.startMarker + address + service.endMarker
        + std::string(after);
    if (Fuzz::occurrences(page, service.startMarker) == 1 && Fuzz::occurrences(page, service.endMarker) == 1)
        FUZZ_CHECK(WanAddress::accept(page, service) == address);

    const std::string whole(reinterpret_cast<const char *>(data), size);
    for (const auto *each : {&WanAddress::FirstService, &WanAddress::SecondService}) {
        const auto taken = WanAddress::accept(whole, *each);
        if (!taken)
            continue;
        FUZZ_CHECK(whole != WanAddress::FetchFailed);
        FUZZ_CHECK(taken->size() >= WanAddress::ShortestAddress && taken->size() <= WanAddress::LongestAddress);
        FUZZ_CHECK(whole.find(std::string(each->startMarker) + *taken) != std::string::npos);
    }
    FUZZ_CHECK(!WanAddress::accept(WanAddress::FetchFailed, service));
    return 0;
}
