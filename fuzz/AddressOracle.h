#pragma once
// What the address harnesses hold the program's reader and judgement against, written apart
// from them: the C library's reading of dotted-decimal text, and the blocks no friend could call
// (0/8, 127/8, 169.254/16, 224/4 and above) or could call only from the same network.

#include <arpa/inet.h>

#include <cstdint>
#include <optional>
#include <string>

namespace Fuzz {

// The address (host byte order) that inet_pton reads from `text`; nothing when it reads none.
inline std::optional<uint32_t> pton(const std::string &text)
{
    in_addr address{};
    if (text.find('\0') != std::string::npos || inet_pton(AF_INET, text.c_str(), &address) != 1)
        return std::nullopt;
    return ntohl(address.s_addr);
}

inline bool callable(uint32_t a)
{
    const uint32_t first = a >> 24;
    return first != 0 && first != 127 && first < 224 && (a >> 16) != 0xa9fe;
}

// 10/8, 172.16/12, 192.168/16 and 100.64/10.
inline bool sameNetworkOnly(uint32_t a)
{
    return (a >> 24) == 10 || (a >> 20) == 0xac1 || (a >> 16) == 0xc0a8 || (a >> 22) == (0x64400000u >> 22);
}

} // namespace Fuzz
