// The presence record: a composed record splits back into its address-with-port and nickname
// whenever each reader marker occurs in it once; any fetched text splits into pieces of itself,
// and a fetch reads as its page does (no page when it failed or the page is only "ERROR").

#include "FuzzCheck.h"

#include "platform/HttpClient.h"
#include "presence/PresenceRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    {
        Fuzz::Input input(data, size);
        const int port = input.byte() << 8 | input.byte();
        const std::string address(input.text(24));
        const std::string nickname(input.rest());
        const std::string fetched = ComposePresenceRecord(address, port, nickname) + "\r\n";
        const PresenceView view = SplitPresenceRecord(fetched);
        if (Fuzz::occurrences(fetched, "Ip: ") == 1 && Fuzz::occurrences(fetched, " NickName:") == 1
            && Fuzz::occurrences(fetched, "NickName: ") == 1) {
            FUZZ_CHECK(view.addressWithPort == address + ":" + std::to_string(port));
            FUZZ_CHECK(view.nickname == nickname);
        }
    }
    const std::string fetched(reinterpret_cast<const char *>(data), size);
    const PresenceView view = SplitPresenceRecord(fetched);
    FUZZ_CHECK(fetched.find(view.addressWithPort) != std::string::npos);
    FUZZ_CHECK(fetched.find(view.nickname) != std::string::npos);
    if (fetched.find("Ip: ") == std::string::npos)
        FUZZ_CHECK(view.addressWithPort.empty());
    if (fetched.find("NickName: ") == std::string::npos)
        FUZZ_CHECK(view.nickname.empty());
    // Served as a page, it reads the same, a page of only "ERROR" as no page; failed, as nothing.
    HttpResult fetch;
    fetch.ok = true;
    fetch.body = fetched;
    const PresenceReading served = ReadPresenceRecord(fetch);
    FUZZ_CHECK(served.answered == (fetched != "ERROR"));
    FUZZ_CHECK(served.view.addressWithPort == view.addressWithPort && served.view.nickname == view.nickname);
    fetch.ok = false;
    const PresenceReading failed = ReadPresenceRecord(fetch);
    FUZZ_CHECK(!failed.answered && failed.view.addressWithPort.empty() && failed.view.nickname.empty());
    return 0;
}
