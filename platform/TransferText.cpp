#include "platform/TransferText.h"

#include <cstdio>

namespace TransferText {

std::string seconds(long ms)
{
    char text[32];
    if (ms % 1000 == 0)
        std::snprintf(text, sizeof text, "%ld s", ms / 1000);
    else
        std::snprintf(text, sizeof text, "%.1f s", ms / 1000.0);
    return text;
}

std::string printable(const std::string &text, size_t max)
{
    std::string shown;
    for (const unsigned char c : text) {
        if (shown.size() >= max) {
            shown += "...";
            break;
        }
        shown += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
    }
    return shown;
}

std::string place(const std::string &host, long port)
{
    const bool ipv6 = host.find(':') != std::string::npos && host.front() != '[';
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

} // namespace TransferText
