// A router's UPnP description and SOAP replies through miniupnpc's readers, as the program calls
// them (the library's own XML reader is the library's; this checks what the program makes of its
// results). The first byte chooses:
//   even: a root description read from http://192.168.77.1:5000/rootDesc.xml: every service kept
//         is a WAN connection service whose control address is an http:// address on the
//         gateway itself, no longer than MaxUrl, and the service type holds no character that
//         could leave an XML attribute or an HTTP header;
//   odd:  a SOAP reply with status 200 or 500: a reply is ok or carries a reason, never both;
//         every value kept is one asked for and at most 128 bytes.

#include "FuzzCheck.h"

#include "platform/RouterReplies.h"
#include "platform/RouterText.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 64 * 1024)
        return 0;
    Fuzz::Input input(data, size);
    const uint8_t choice = input.byte();
    const std::string text(input.rest());
    if (choice % 2 == 0) {
        const Ipv4::Address gateway = *Ipv4::parse("192.168.77.1");
        std::string why;
        const auto services = RouterReplies::gatewayServices(text, "http://192.168.77.1:5000/rootDesc.xml", gateway, &why);
        FUZZ_CHECK(services.size() <= 2);
        FUZZ_CHECK(!services.empty() || !why.empty());
        for (const RouterClient::Gateway &service : services) {
            FUZZ_CHECK(service.controlUrl.size() <= RouterText::MaxUrl);
            const auto place = RouterText::httpPlace(service.controlUrl);
            FUZZ_CHECK(place.has_value() && place->address == gateway);
            FUZZ_CHECK(service.serviceType.rfind("urn:schemas-upnp-org:service:WAN", 0) == 0);
            for (char c : service.serviceType)
                FUZZ_CHECK(c > ' ' && c < 0x7f && c != '"' && c != '<' && c != '>' && c != '&');
        }
    } else {
        const std::vector<std::string> wanted{"NewExternalIPAddress", "NewInternalClient", "NewInternalPort"};
        const RouterClient::UpnpReply reply = RouterReplies::soapReply(choice & 2 ? 500 : 200, text, wanted);
        FUZZ_CHECK(reply.ok == reply.why.empty());
        FUZZ_CHECK(!reply.ok || reply.errorCode == 0);
        for (const auto &[name, value] : reply.values) {
            FUZZ_CHECK(value.size() <= 128);
            bool asked = false;
            for (const std::string &w : wanted)
                asked = asked || w == name;
            FUZZ_CHECK(asked);
        }
    }
    return 0;
}
