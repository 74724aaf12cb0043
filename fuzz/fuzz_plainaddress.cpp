// The plain-address services' body against the C library's inet_pton: a body is taken exactly when
// inet_pton reads the text between its white space as an IPv4 address (glibc's reader, like ours,
// refuses leading zeros) that a friend could call (not 0/8, 127/8, 169.254/16, 224/4 and above),
// and what is taken is that text, in the form inet_ntop writes it back. Every address the reader
// reads has a block named exactly when it is not public.

#include "AddressOracle.h"
#include "FuzzCheck.h"

#include "platform/Ipv4.h"
#include "presence/WanAddress.h"

#include <arpa/inet.h>

#include <cstring>

namespace {

std::string ntop(const std::string &text)
{
    in_addr address{};
    char written[INET_ADDRSTRLEN] = {0};
    inet_pton(AF_INET, text.c_str(), &address);
    inet_ntop(AF_INET, &address, written, sizeof written);
    return written;
}

bool isWhiteSpace(char c) { return c != '\0' && std::strchr(" \t\r\n\v\f", c) != nullptr; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 200)
        return 0;
    const std::string body(reinterpret_cast<const char *>(data), size);

    FUZZ_CHECK(WanAddress::isDottedDecimal(body) == Fuzz::pton(body).has_value());
    if (const auto address = Ipv4::parse(body)) {
        FUZZ_CHECK(*address == *Fuzz::pton(body));
        FUZZ_CHECK((Ipv4::classify(*address) == Ipv4::Kind::Public) == !Ipv4::block(*address));
    }

    size_t first = 0;
    size_t last = body.size();
    while (first < last && isWhiteSpace(body[first]))
        ++first;
    while (last > first && isWhiteSpace(body[last - 1]))
        --last;
    const std::string inner = body.substr(first, last - first);
    const auto read = Fuzz::pton(inner);
    const auto taken = WanAddress::acceptPlain(body);
    FUZZ_CHECK(taken.has_value() == (read && Fuzz::callable(*read)));
    if (taken) {
        FUZZ_CHECK(*taken == inner);
        FUZZ_CHECK(ntop(inner) == inner);
    } else {
        FUZZ_CHECK(!WanAddress::readPlain(body).why.empty());
    }
    return 0;
}
