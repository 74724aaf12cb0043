#include "platform/RouterReplies.h"

#include "platform/TransferText.h"

#include <miniupnpc/igd_desc_parse.h>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpreplyparse.h>

#include <cstdlib>
#include <cstring>

#if !defined(MINIUPNPC_API_VERSION) || MINIUPNPC_API_VERSION < 10
#error "miniupnpc 1.9 (API 10) or later is needed"
#endif

namespace RouterReplies {

namespace {

// Bytes the library may read past the end it is given: its XML reader has read one byte beyond
// its buffer in some releases. They are zeros inside our own buffer.
constexpr size_t Padding = 16;

// The zeros lie after the text. Callers pass the parser the text's own size, not the copy's, so
// the padding is never parsed as content.
std::string padded(const std::string &text)
{
    std::string copy = text;
    copy.append(Padding, '\0');
    return copy;
}

// "urn:schemas-upnp-org:service:WANIPConnection:" or "...WANPPPConnection:" and a version
// number: nothing else ever goes into a SOAPAction header or an XML attribute.
bool knownServiceType(const char *type)
{
    // A matching prefix settles the answer, since no other prefix can match. The version must be
    // one to three digits: "...WANIPConnection:2" passes, while an empty version, "1a" and "1234"
    // do not.
    for (const char *prefix : {"urn:schemas-upnp-org:service:WANIPConnection:",
                               "urn:schemas-upnp-org:service:WANPPPConnection:"}) {
        const size_t n = std::strlen(prefix);
        if (std::strncmp(type, prefix, n) != 0)
            continue;
        const char *version = type + n;
        if (!*version || std::strlen(version) > 3)
            return false;
        for (const char *c = version; *c; ++c) {
            if (*c < '0' || *c > '9')
                return false;
        }
        return true;
    }
    return false;
}

// Copies a C string of at most `max` bytes, and gives an empty string for null, so callers can
// pass a library lookup's result straight in. strnlen stops at `max` even when no NUL comes
// sooner.
std::string bounded(const char *text, size_t max)
{
    return text ? std::string(text, strnlen(text, max)) : std::string();
}

} // namespace

// Parses once, then checks the two WAN service slots in order and keeps those with a known type
// and a control address on `gateway`. An empty result comes with a reason in `why`, unless that is
// null; on success `why` is left untouched.
std::vector<RouterClient::Gateway> gatewayServices(const std::string &description, const std::string &descriptionUrl,
                                                   Ipv4::Address gateway, std::string *why)
{
    std::vector<RouterClient::Gateway> services;
    auto fail = [&](std::string text) {
        if (why)
            *why = std::move(text);
        return std::vector<RouterClient::Gateway>();
    };
    // The upper bound also keeps the size within int, which the parser takes below.
    if (description.empty() || description.size() > 16 * 1024 * 1024)
        return fail("the router's UPnP description is empty");
    const std::string buffer = padded(description);
    IGDdatas data;
    // Fields the description does not mention stay empty strings, which is how an absent service
    // is told apart further down.
    std::memset(&data, 0, sizeof data);
    parserootdesc(buffer.data(), static_cast<int>(description.size()), &data);
    // The library's fields are fixed arrays that it ends with a NUL; each is ended here too.
    data.urlbase[sizeof data.urlbase - 1] = '\0';
    for (IGDdatas_service *service : {&data.CIF, &data.first, &data.second, &data.IPv6FC, &data.tmp}) {
        for (char *field : {service->controlurl, service->eventsuburl, service->scpdurl, service->servicetype})
            field[MINIUPNPC_URL_MAXSIZE - 1] = '\0';
    }
    bool named = false;
    bool elsewhere = false;
    for (IGDdatas_service *service : {&data.first, &data.second}) {
        if (!service->servicetype[0] || !knownServiceType(service->servicetype))
            continue;
        named = true;
        // GetUPNPUrls makes the control address absolute from URLBase or the description's own
        // address; it builds for the first service, so each one is put there in turn.
        IGDdatas one = data;
        // The change is made in a copy, so `data`, which `service` points into, keeps both
        // services as they were parsed.
        one.first = *service;
        UPNPUrls urls;
        std::memset(&urls, 0, sizeof urls);
        GetUPNPUrls(&urls, &one, descriptionUrl.c_str(), 0);
        // One byte more than MaxUrl is kept on purpose: an address that is too long stays too long
        // and httpPlace refuses it, where a cut at MaxUrl could pass as a different, valid
        // address. The copy must be taken before FreeUPNPUrls releases the string.
        const std::string control = bounded(urls.controlURL, RouterText::MaxUrl + 1);
        FreeUPNPUrls(&urls);
        const auto place = RouterText::httpPlace(control);
        // The address is compared as a number, after parsing. The port is not compared, so a
        // control address on another port of the gateway is accepted.
        if (!place || place->address != gateway) {
            elsewhere = true;
            continue;
        }
        services.push_back({control, service->servicetype});
    }
    if (services.empty()) {
        if (elsewhere)
            return fail("the router's UPnP service lies on another address; not asked");
        return fail(named ? "the router's UPnP description is not usable"
                          : "the router offers no UPnP port forwarding (not an Internet gateway device)");
    }
    return services;
}

// Looks for a UPnP error code first and at the HTTP status second, because routers send their SOAP
// errors with status 500 and the code says more than the status. `transport` stays false for a
// UPnP error: the router did answer.
RouterClient::UpnpReply soapReply(long status, const std::string &body, const std::vector<std::string> &wanted)
{
    RouterClient::UpnpReply reply;
    if (body.empty() || body.size() > 16 * 1024 * 1024) {
        reply.transport = true;
        // A status of 0 means no HTTP answer came at all, so no status is named.
        reply.why = status ? "HTTP status " + std::to_string(status) + " without a reply" : "no reply";
        return reply;
    }
    const std::string buffer = padded(body);
    NameValueParserData data;
    std::memset(&data, 0, sizeof data);
    ParseNameValue(buffer.data(), static_cast<int>(body.size()), &data);
    // The lookup returns a pointer into the parsed list, so every value is copied out before
    // ClearNameValueList at the end.
    const std::string code = bounded(GetValueFromNameValueList(&data, "errorCode"), 128);
    if (!code.empty()) {
        char *end = nullptr;
        const long number = std::strtol(code.c_str(), &end, 10);
        // The whole text must be a number from 1 to 99999. "718" gives 718; "71x", "0" and a
        // number too large for long give -1, which upnpError words as an unreadable code.
        reply.errorCode = (end && *end == '\0' && number > 0 && number < 100000) ? static_cast<int>(number) : -1;
        reply.why = upnpError(reply.errorCode,
                              bounded(GetValueFromNameValueList(&data, "errorDescription"), 128));
    } else if (status != 200) {
        reply.transport = true;
        reply.why = "HTTP status " + std::to_string(status);
    } else {
        reply.ok = true;
        // A wanted name the reply lacks is simply left out of `values`, and the reply still counts
        // as ok.
        for (const std::string &name : wanted) {
            if (const char *value = GetValueFromNameValueList(&data, name.c_str()))
                reply.values[name] = bounded(value, 128);
        }
    }
    ClearNameValueList(&data);
    return reply;
}

// Meant for failures: 0, the success code, has no case of its own and would read as an undefined
// error.
std::string natpmpResult(int code)
{
    switch (code) {
    case 1: return "1 (unsupported version)";
    case 2: return "2 (not authorized: port mapping is turned off on the router)";
    case 3: return "3 (network failure: the router has no public address)";
    case 4: return "4 (out of resources: the router cannot make more mappings)";
    case 5: return "5 (unsupported request)";
    default: return std::to_string(code) + " (undefined error)";
    }
}

std::string upnpError(int code, const std::string &description)
{
    const std::string words = TransferText::printable(description, 80);
    const std::string number = code > 0 ? std::to_string(code) : std::string("an unreadable code");
    return "UPnP error " + number + (words.empty() ? std::string() : " (" + words + ")");
}

} // namespace RouterReplies
