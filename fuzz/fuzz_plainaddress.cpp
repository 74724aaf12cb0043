// The plain-address services' body against the C library's inet_pton: a body is taken exactly when
// inet_pton reads the text between its white space as an IPv4 address (glibc's reader, like ours,
// refuses leading zeros), and what is taken is that text, in the form inet_ntop writes it back.

#include "FuzzCheck.h"

#include "presence/WanAddress.h"

#include <arpa/inet.h>

#include <cstring>

namespace {

bool pton(const std::string &text)
{
    in_addr address{};
    return text.find('\0') == std::string::npos && inet_pton(AF_INET, text.c_str(), &address) == 1;
}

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

    FUZZ_CHECK(WanAddress::isDottedDecimal(body) == pton(body));

    size_t first = 0;
    size_t last = body.size();
    while (first < last && isWhiteSpace(body[first]))
        ++first;
    while (last > first && isWhiteSpace(body[last - 1]))
        --last;
    const std::string inner = body.substr(first, last - first);
    const auto taken = WanAddress::acceptPlain(body);
    FUZZ_CHECK(taken.has_value() == pton(inner));
    if (taken) {
        FUZZ_CHECK(*taken == inner);
        FUZZ_CHECK(ntop(inner) == inner);
    }
    return 0;
}
