#pragma once
// Hexadecimal digits and percent-encoding (RFC 3986) of bytes: what the invitation link, the web
// address guessed from an upload and the extended value of a setting write and read.

#include <optional>
#include <string>
#include <string_view>

namespace PercentEncoding {

// The value of one hexadecimal digit, either case; -1 for any other character.
int hexDigit(char c);

// Appends `bytes` with every byte but the unreserved ones (letters, digits, "-", ".", "_", "~")
// written as "%" and two upper-case hexadecimal digits.
void append(std::string &out, std::string_view bytes);

// The bytes a percent-encoded text stands for; nothing when a "%" is not followed by two
// hexadecimal digits.
std::optional<std::string> decoded(std::string_view text);

} // namespace PercentEncoding
