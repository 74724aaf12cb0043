#pragma once
// How a transfer's reasons put limits, places and a server's own words: the words every
// protocol's failures share.

#include <cstddef>
#include <string>

namespace TransferText {

// A limit as a user reads it: "4 s", "1.5 s".
std::string seconds(long ms);

// A server's text made safe to show: control characters replaced, at most `max` bytes.
std::string printable(const std::string &text, size_t max = 200);

// "host:port", the IPv6 address in brackets.
std::string place(const std::string &host, long port);

} // namespace TransferText
